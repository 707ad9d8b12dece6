// CollectMetrics: the collector's own health in the Prometheus text format (/metrics).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// kCount is no outcome but the size of the counter array; new values go before it and need a name
// in kOutcomeNames.
enum class Outcome { kStored, kDuplicate, kBadSignature, kTooLarge, kMalformed, kUnavailable, kCount };

// Can be updated from several threads at once: single counters are atomic, the batch figures share
// a mutex.
class CollectMetrics {
 public:
  void Count(Outcome outcome) { outcomes_[static_cast<size_t>(outcome)]++; }
  void AddReports(int stored, int duplicates) {
    stored_ += stored;
    duplicates_ += duplicates;
  }
  void AddPurged(int64_t reports) { purged_ += reports; }
  void AddDatabaseError() { databaseErrors_++; }
  // Replaces the value instead of adding, as the depth can also fall.
  void SetQueueDepth(int64_t depth) { queueDepth_ = depth; }
  void ObserveBatch(size_t reports, double seconds);

  std::string Render() const;

 private:
  std::array<std::atomic<int64_t>, static_cast<size_t>(Outcome::kCount)> outcomes_{};
  std::atomic<int64_t> stored_{0};
  std::atomic<int64_t> duplicates_{0};
  std::atomic<int64_t> purged_{0};
  std::atomic<int64_t> databaseErrors_{0};
  std::atomic<int64_t> queueDepth_{0};
  // Guards the three batch fields below; mutable so that the const Render can lock it.
  mutable std::mutex batchLock_;
  int64_t batches_ = 0;
  int64_t batchReports_ = 0;
  double batchSeconds_ = 0;
};
