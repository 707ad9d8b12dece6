// CRateLimit: a schedule of bytes against the tick clock.
#include "commonlib/http/RateLimit.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "commonlib/base/TickCount.h"

uint32_t CRateLimit::Book(uint64_t bytes, uint32_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) {
    started_ = true;
    origin_ = now;
  }
  const uint64_t elapsed = static_cast<uint32_t>(now - origin_);
  const uint64_t due = booked_ * 1000 / rate_;  // when the booked bytes may all be in
  if (elapsed > due + kBurstMs) {
    // Behind the schedule after a quiet spell: keep only a short credit.
    const uint64_t shift = elapsed - due - kBurstMs;
    origin_ += static_cast<uint32_t>(shift);
  }
  booked_ += bytes;
  const uint64_t sinceOrigin = static_cast<uint32_t>(now - origin_);
  const uint64_t nextDue = booked_ * 1000 / rate_;
  // Rebase now and then so the figures stay small on long downloads.
  if (sinceOrigin > 60000 && nextDue > 60000) {
    const uint64_t whole = std::min(sinceOrigin, nextDue) / 1000 * 1000;
    origin_ += static_cast<uint32_t>(whole);
    booked_ -= whole / 1000 * rate_;
  }
  return static_cast<uint32_t>(nextDue > sinceOrigin ? nextDue - sinceOrigin : 0);
}

void CRateLimit::Take(uint64_t bytes) {
  const uint32_t wait = Book(bytes, platform::TickCount());
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, kMaxWaitMs)));
}

std::shared_ptr<CRateLimit> CRateLimit::Shared(const std::string& key, uint64_t bytesPerSecond) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<CRateLimit>> registry;
  std::lock_guard<std::mutex> guard(registryLock);
  std::shared_ptr<CRateLimit> limit = registry[key].lock();
  if (!limit || limit->Rate() != bytesPerSecond) {
    limit = std::make_shared<CRateLimit>(bytesPerSecond);
    registry[key] = limit;
  }
  return limit;
}
