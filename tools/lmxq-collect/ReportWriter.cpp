// The writer thread: group commit of queued reports and the periodic purge.
#include "tools/lmxq-collect/ReportWriter.h"

#include <chrono>

#include "tools/lmxq-collect/CollectMetrics.h"
#include "tools/lmxq-collect/EventLog.h"
#include "tools/lmxq-collect/ReportStore.h"

namespace {
// Enough for a batch to fill one statement several times over, and no more: one batch
// is one transaction and one answer latency.
constexpr size_t kMaxReportsPerBatch = 1000;
}  // namespace

// The constructor starts nothing; the thread begins in Start(). `store` and `metrics` are kept as
// references, so both must outlive the writer, whose destructor may still be committing queued
// jobs.
ReportWriter::ReportWriter(ReportStore& store, CollectMetrics& metrics, int64_t retentionSeconds,
                           int64_t purgeEverySeconds, std::function<int64_t()> now)
    : store_(store),
      metrics_(metrics),
      retentionSeconds_(retentionSeconds),
      purgeEverySeconds_(purgeEverySeconds),
      now_(std::move(now)) {}

ReportWriter::~ReportWriter() { Stop(); }

void ReportWriter::Start() {
  // This purge runs on the caller's thread before the writer thread exists, so the two cannot
  // purge at once.
  if (retentionSeconds_ > 0) PurgeNow();
  thread_ = std::thread([this] { Run(); });
}

std::future<WriteResult> ReportWriter::Submit(std::vector<Report> reports) {
  Job job{std::move(reports), {}};
  std::future<WriteResult> result = job.done.get_future();
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) {
      // Once stopping, Run() may already have returned and nobody would fulfil the promise, so the
      // caller gets ok = false at once instead of waiting.
      job.done.set_value(WriteResult{});
      return result;
    }
    queue_.push_back(std::move(job));
    metrics_.SetQueueDepth(static_cast<int64_t>(queue_.size()));
  }
  wake_.notify_one();
  return result;
}

void ReportWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Not joinable when Start() was never called or an earlier Stop() has joined, so the destructor
  // may call Stop() again.
  if (thread_.joinable()) thread_.join();
}

int64_t ReportWriter::PurgeNow() {
  if (retentionSeconds_ <= 0) return 0;
  try {
    const int64_t removed = store_.Purge(now_() - retentionSeconds_);
    metrics_.AddPurged(removed);
    LogEvent("purge",
             {{"removed", std::to_string(removed)}, {"retention_days", std::to_string(retentionSeconds_ / 86400)}});
    return removed;
  } catch (const SqlError& e) {
    metrics_.AddDatabaseError();
    LogEvent("purge_failed", {{"error", e.what()}});
    return -1;
  }
}

void ReportWriter::Run() {
  auto nextPurge = std::chrono::steady_clock::now() + std::chrono::seconds(purgeEverySeconds_);
  for (;;) {
    std::deque<Job> jobs;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait_until(lock, nextPurge, [this] { return stopping_ || !queue_.empty(); });
      size_t count = 0;
      // Jobs are never split, so the last one taken may pass the limit: with jobs of 600, 600 and
      // 10 reports the first two go (1200) and the third waits for the next round.
      while (!queue_.empty() && count < kMaxReportsPerBatch) {
        count += queue_.front().reports.size();
        jobs.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      metrics_.SetQueueDepth(static_cast<int64_t>(queue_.size()));
      // Stopping alone does not end the loop: rounds go on until one finds the queue empty, which
      // is how Stop() gets everything written.
      if (jobs.empty() && stopping_) return;
    }
    // Written outside the lock, so Submit() can queue more reports during the commit.
    if (!jobs.empty()) WriteBatch(jobs);
    if (std::chrono::steady_clock::now() >= nextPurge) {
      PurgeNow();
      nextPurge = std::chrono::steady_clock::now() + std::chrono::seconds(purgeEverySeconds_);
    }
  }
}

void ReportWriter::WriteBatch(std::deque<Job>& jobs) {
  std::vector<const Report*> all;
  for (const Job& job : jobs) {
    // These pointers reach into `jobs`, which must keep its reports unchanged until Insert
    // returns.
    for (const Report& r : job.reports) all.push_back(&r);
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<bool> fresh;
  bool ok = true;
  try {
    fresh = store_.Insert(all);
  } catch (const SqlError& e) {
    ok = false;
    metrics_.AddDatabaseError();
    LogEvent("store_failed", {{"reports", std::to_string(all.size())}, {"error", e.what()}});
  }
  metrics_.ObserveBatch(all.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  size_t at = 0;
  for (Job& job : jobs) {
    WriteResult result{ok, 0, 0};
    // `fresh` is one flat list over all jobs, and `at` is where this job's part begins: after jobs
    // of 2 and 3 reports the third starts at 5. After a failure `fresh` is empty, so `ok` must be
    // tested before it is indexed.
    for (size_t i = 0; ok && i < job.reports.size(); ++i) (fresh[at + i] ? result.stored : result.duplicates)++;
    at += job.reports.size();
    job.done.set_value(result);
  }
}
