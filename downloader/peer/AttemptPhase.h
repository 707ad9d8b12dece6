// The phase of one attempt (one request) of an HTTP source, moved only along the table
// in AttemptPhase.cpp.
#pragma once

enum class AttemptPhase {
  kIdle,            // no request: before the first, after the last, or stopped
  kAwaitingAnswer,  // asked; the answer's headers are not accepted yet
  kReceiving,       // the answer was accepted and its body is being written
  kRefused,         // the answer is not the asked range: whatever it wrote does not count
  kRetrying,        // ended with a transport failure; queued to ask again
};

const char* AttemptPhaseName(AttemptPhase phase);
// Whether the table allows `from` -> `to`.
bool IsAttemptPhaseMove(AttemptPhase from, AttemptPhase to);
