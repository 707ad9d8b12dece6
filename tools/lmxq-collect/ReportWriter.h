// ReportWriter: the one thread that writes reports. Request threads hand their parsed
// reports over and wait; the writer commits whatever has gathered in one transaction
// (group commit), so the database sees a few large transactions instead of many small
// ones. Stop() writes everything handed over before it returns: a report that was
// answered with success is on disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/lmxq-collect/Report.h"

class ReportStore;
class CollectMetrics;

struct WriteResult {
  bool ok = false;
  int stored = 0;
  int duplicates = 0;
};

class ReportWriter {
 public:
  // `retentionSeconds` 0 keeps reports for ever; otherwise the writer purges older ones
  // at start and every `purgeEverySeconds` after, reading the time from `now`.
  ReportWriter(ReportStore& store, CollectMetrics& metrics, int64_t retentionSeconds, int64_t purgeEverySeconds,
               std::function<int64_t()> now);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void Start();
  // Hands reports over; the future is ready once they are committed (or failed).
  std::future<WriteResult> Submit(std::vector<Report> reports);
  // Writes what is queued, then ends the thread.
  void Stop();
  // One purge now; the number of reports removed (-1 on a database error).
  int64_t PurgeNow();

 private:
  struct Job {
    std::vector<Report> reports;
    std::promise<WriteResult> done;
  };
  void Run();
  void WriteBatch(std::deque<Job>& jobs);

  ReportStore& store_;
  CollectMetrics& metrics_;
  int64_t retentionSeconds_;
  int64_t purgeEverySeconds_;
  std::function<int64_t()> now_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
