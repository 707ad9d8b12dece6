// The task phase table.
#include "downloader/TaskPhase.h"

const char* TaskPhaseName(TaskPhase phase) {
  switch (phase) {
    case TaskPhase::kIdle:
      return "idle";
    case TaskPhase::kStarting:
      return "starting";
    case TaskPhase::kCheckingTarget:
      return "checking-target";
    case TaskPhase::kDownloading:
      return "downloading";
    case TaskPhase::kVerifying:
      return "verifying";
    case TaskPhase::kEnded:
      return "ended";
  }
  return "?";
}

bool IsTaskPhaseMove(TaskPhase from, TaskPhase to) {
  using P = TaskPhase;
  if (from == to || from == P::kEnded) return false;
  switch (to) {
    case P::kIdle:
      return from != P::kIdle;  // a stop
    case P::kStarting:
      return from == P::kIdle;
    case P::kCheckingTarget:
      return from == P::kStarting;
    case P::kDownloading:
      // A found target that failed its check is downloaded afresh.
      return from == P::kStarting || from == P::kCheckingTarget;
    case P::kVerifying:
      return from == P::kStarting || from == P::kDownloading;
    case P::kEnded:
      // Any phase may end: a task ends while it starts (bad size, files in use) too.
      return true;
  }
  return false;
}

TaskState StateOf(TaskPhase phase) {
  switch (phase) {
    case TaskPhase::kStarting:
    case TaskPhase::kCheckingTarget:
    case TaskPhase::kDownloading:
    case TaskPhase::kVerifying:
      return TaskState::kRunning;
    default:
      return TaskState::kStopped;
  }
}
