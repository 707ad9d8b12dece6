// A calibrated clock in seconds: the monotonic counter's progress added to a base
// reading of the wall clock, re-based when the two drift apart, and never stepping
// back by less than two seconds. The main-thread pump times its budget with it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class CPreciseClock {
 public:
  // Millisecond sources: wall clock (since 1970), the high-resolution counter, and a
  // coarser monotonic count that keeps running across suspend (the sanity check).
  struct Sources {
    std::function<int64_t()> wallMs;
    std::function<int64_t()> counterMs;
    std::function<int64_t()> checkMs;
  };
  CPreciseClock();  // the system's clocks
  explicit CPreciseClock(Sources sources);

  // Seconds since 1970. Thread-safe.
  double Now();

 private:
  Sources src_;
  std::mutex lock_;
  bool haveSample_ = false;
  int64_t lastCounter_ = 0;
  int64_t lastCheck_ = 0;
  bool stale_ = true;
  int64_t baseWall_ = 0;
  int64_t baseCounter_ = 0;
  bool haveLast_ = false;
  double lastMs_ = 0;
};

// The process-wide calibrated clock, in seconds.
double PreciseNow();
