// CLoopWatch: whether the task's own thread was kept from running. A source is judged
// stalled or slow by how long it has received nothing, but on a busy machine the main
// loop itself may be held for seconds: no socket is read then, and the first source
// read afterwards looks alive while the others look silent. The watch sees such a hold
// as a gap between two calls of the loop (the one-second tick, a source's event) far
// longer than a tick, and names the tick the loop resumed at: silence before it is no
// evidence against any source.
#pragma once

#include <cstdint>

class CLoopWatch {
 public:
  // The loop runs at `now`. True when it had not run for longer than kLoopHeldMs.
  bool Note(uint32_t now);
  // The tick at which the loop last resumed after a hold; 0 when it never was held.
  uint32_t ResumedAt() const { return resumedAt_; }
  // The task (re)starts: what came before says nothing about the loop now.
  void Reset();

 private:
  uint32_t lastRun_ = 0;
  bool running_ = false;
  uint32_t resumedAt_ = 0;
};
