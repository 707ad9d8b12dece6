// Waits in real time for a condition that another thread or process makes true (a
// file appearing, a counter moving): polls every millisecond up to `timeoutMs`. For
// results that arrive as main-thread tasks use platform::RunMessageLoopUntil instead.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
