// The attempt phase table.
#include "downloader/peer/AttemptPhase.h"

const char* AttemptPhaseName(AttemptPhase phase) {
  switch (phase) {
    case AttemptPhase::kIdle:
      return "idle";
    case AttemptPhase::kAwaitingAnswer:
      return "awaiting-answer";
    case AttemptPhase::kReceiving:
      return "receiving";
    case AttemptPhase::kRefused:
      return "refused";
    case AttemptPhase::kRetrying:
      return "retrying";
  }
  return "?";
}

bool IsAttemptPhaseMove(AttemptPhase from, AttemptPhase to) {
  using P = AttemptPhase;
  if (from == to) return false;
  switch (to) {
    case P::kIdle:
      return true;  // ended or stopped, from anywhere
    case P::kAwaitingAnswer:
      return from == P::kIdle || from == P::kRetrying;
    case P::kReceiving:
      return from == P::kAwaitingAnswer;
    case P::kRefused:
      // Headers are checked before the body; a refusal after body data is a fault.
      return from == P::kAwaitingAnswer;
    case P::kRetrying:
      return from != P::kIdle;
  }
  return false;
}
