// Tick count over CLOCK_MONOTONIC with a switchable manual clock for tests.
#include "commonlib/base/TickCount.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint32_t> g_manualTicks{0};
}  // namespace

uint32_t TickCount() {
  if (g_manual.load(std::memory_order_acquire)) return g_manualTicks.load(std::memory_order_acquire);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// The start value is stored before the flag: a reader that sees the flag through its acquire load
// also sees this value, not an older one.
void UseManualTicks(uint32_t start) {
  g_manualTicks.store(start, std::memory_order_release);
  g_manual.store(true, std::memory_order_release);
}

// fetch_add keeps concurrent advances from losing each other. Unsigned wrap-around is defined:
// 4294967290 advanced by 10 gives 4.
void AdvanceTicks(uint32_t ms) { g_manualTicks.fetch_add(ms, std::memory_order_acq_rel); }

void UseRealTicks() { g_manual.store(false, std::memory_order_release); }

bool ManualTicksInUse() { return g_manual.load(std::memory_order_acquire); }

}  // namespace platform
