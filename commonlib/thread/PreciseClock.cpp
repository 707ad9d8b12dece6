// Calibrated clock: steady_clock progress on top of a wall-clock base (see header).
#include "commonlib/thread/PreciseClock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

int64_t ClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counter and check disagreeing by this much means the machine slept or a clock jumped.
constexpr int64_t kSampleDisagreementMs = 500;
// Wall clock and counter drifting apart by more than this forces a new base.
constexpr double kDriftMs = 31.25;
// Smaller backward steps are hidden; larger ones are real clock changes.
constexpr double kMaxHiddenStepBackMs = 2000;

}  // namespace

CPreciseClock::CPreciseClock()
    : CPreciseClock(Sources{[] {
                              return std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                  .count();
                            },
                            [] { return ClockMs(CLOCK_MONOTONIC); }, [] { return ClockMs(CLOCK_BOOTTIME); }}) {}

CPreciseClock::CPreciseClock(Sources sources) : src_(std::move(sources)) {}

double CPreciseClock::Now() {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t wall = src_.wallMs();
  int64_t counter = src_.counterMs();
  int64_t check = src_.checkMs();
  if (haveSample_) {
    int64_t counterElapsed = counter - lastCounter_;
    int64_t checkElapsed = check - lastCheck_;
    if (std::llabs(counterElapsed - checkElapsed) > kSampleDisagreementMs) stale_ = true;
  }
  haveSample_ = true;
  lastCounter_ = counter;
  lastCheck_ = check;

  if (stale_) {
    wall = src_.wallMs();
    baseWall_ = wall;
    baseCounter_ = counter;
    stale_ = false;
  }
  double counterProgress = static_cast<double>(counter - baseCounter_);
  double wallProgress = static_cast<double>(wall - baseWall_);
  // This reading still uses the old base; the next one re-bases.
  if (counterProgress - wallProgress > kDriftMs || wallProgress - counterProgress > kDriftMs) stale_ = true;

  double now = static_cast<double>(baseWall_) + counterProgress;
  if (haveLast_ && now < lastMs_ && lastMs_ - now < kMaxHiddenStepBackMs) return lastMs_ / 1000.0;
  haveLast_ = true;
  lastMs_ = now;
  return now / 1000.0;
}

double PreciseNow() {
  static CPreciseClock clock;
  return clock.Now();
}
