// The phase of a download task: one value instead of a set of flags, moved only along
// the table in TaskPhase.cpp. The report's 0/1 task state is derived from it.
#pragma once

#include <cstdint>

enum class TaskPhase : int32_t {
  kIdle,            // created, or stopped: no source, no hashing, files released
  kStarting,        // claiming the files and reading the resume record
  kCheckingTarget,  // the target exists with the expected size: its MD5 is being read
  kDownloading,     // sources fetch runs; the hash follows the booked prefix
  kVerifying,       // every byte is on disk; waiting for the hash to catch up
  kEnded,           // completed or failed: reported, and retired by the queue
};

// The values are reported and stored (the report's "status"): never renumber.
enum class TaskState : int32_t { kStopped = 0, kRunning = 1 };
enum class TaskResult : int32_t { kNone = 0, kSucceeded = 1, kFailed = 2 };

const char* TaskPhaseName(TaskPhase phase);
// Whether the table allows `from` -> `to`.
bool IsTaskPhaseMove(TaskPhase from, TaskPhase to);
// kRunning from kStarting to kVerifying, kStopped otherwise.
TaskState StateOf(TaskPhase phase);
