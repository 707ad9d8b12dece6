// CRateLimit: holds the transfers that share it to a number of bytes a second in all.
// Each receiver books what it has just taken in and waits as long as it is ahead of
// the schedule; the transfers of one engine share its worker thread, so the wait holds
// back all of them and the servers feel it through the full receive windows. A quiet
// spell earns at most kBurstMs of credit, so a source that stalled cannot burst later.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CRateLimit {
 public:
  static constexpr uint32_t kBurstMs = 250;
  // Longest single wait; what is left is waited for at the next booking.
  static constexpr uint32_t kMaxWaitMs = 200;

  explicit CRateLimit(uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

  // Books `bytes` received at tick `now`; returns the milliseconds to wait before
  // taking in more (0 when on or behind the schedule).
  uint32_t Book(uint64_t bytes, uint32_t now);
  // Books `bytes` at the current tick and sleeps for the wait, at most kMaxWaitMs.
  void Take(uint64_t bytes);
  uint64_t Rate() const { return rate_; }

  // The one limit of everything keyed `key` (a download's data file) while any holder
  // keeps it; a new one when the rate differs.
  static std::shared_ptr<CRateLimit> Shared(const std::string& key, uint64_t bytesPerSecond);

 private:
  const uint64_t rate_;
  std::mutex lock_;
  bool started_ = false;
  uint32_t origin_ = 0;  // tick at which the schedule began
  uint64_t booked_ = 0;  // bytes booked since the origin
};
