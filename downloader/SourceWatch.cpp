// CSourceWatch: the no-source and CDN time rules.
#include "downloader/SourceWatch.h"

#include "downloader/TaskCodes.h"

void CSourceWatch::Start(uint32_t now) {
  sourcelessSince_ = 0;
  lastFastTick_ = now;
}

bool CSourceWatch::NoSourceTooLong(uint32_t now, size_t sourceCount) {
  if (sourceCount != 0) {
    sourcelessSince_ = 0;
    return false;
  }
  // 0 means "has sources": a start at tick 0 is taken as tick 1, a millisecond later.
  if (sourcelessSince_ == 0) sourcelessSince_ = now == 0 ? 1 : now;
  return now - sourcelessSince_ > kNoSourceLimitMs;
}

bool CSourceWatch::CdnDue(uint32_t now, uint32_t speed, uint64_t threshold) {
  if (speed > threshold) lastFastTick_ = now;
  // Signed difference: the tick count wraps.
  return static_cast<int32_t>(now - (lastFastTick_ + kCdnSwitchAfterMs)) > 0;
}
