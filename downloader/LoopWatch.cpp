// CLoopWatch: gaps in the main loop's own running.
#include "downloader/LoopWatch.h"

#include "downloader/TaskCodes.h"

bool CLoopWatch::Note(uint32_t now) {
  // Compared as a difference: the tick count wraps.
  const bool held = running_ && static_cast<int32_t>(now - lastRun_) > static_cast<int32_t>(kLoopHeldMs);
  running_ = true;
  lastRun_ = now;
  // 0 means "never held": a hold ending at tick 0 is taken as ending a millisecond later.
  if (held) resumedAt_ = now == 0 ? 1 : now;
  return held;
}

void CLoopWatch::Reset() {
  running_ = false;
  resumedAt_ = 0;
}
