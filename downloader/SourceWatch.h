// CSourceWatch: the task's two time rules over its sources as a whole, kept apart from
// the task so they can be driven by a manual clock: no source at all for longer than
// kNoSourceLimitMs ends the task, and the normal sources staying at or below the CDN
// threshold for longer than kCdnSwitchAfterMs adds the CDN source.
#pragma once

#include <cstddef>
#include <cstdint>

class CSourceWatch {
 public:
  // The task (re)starts at `now`: it has been fast and never without sources so far.
  void Start(uint32_t now);
  // True once the task has had no source for longer than kNoSourceLimitMs.
  bool NoSourceTooLong(uint32_t now, size_t sourceCount);
  // True once the normal sources' `speed` has stayed at or below `threshold` for
  // longer than kCdnSwitchAfterMs.
  bool CdnDue(uint32_t now, uint32_t speed, uint64_t threshold);

 private:
  uint32_t sourcelessSince_ = 0;
  uint32_t lastFastTick_ = 0;
};
