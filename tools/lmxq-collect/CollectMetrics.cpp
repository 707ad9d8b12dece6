// Metrics text: counters, gauges and the write batches as a summary (sum and count).
#include "tools/lmxq-collect/CollectMetrics.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Indexed by the value of Outcome, so order and number must match the enum: kBadSignature is 2 and
// gives "bad_signature". An outcome added there without a name here would make Render read past
// the end.
constexpr const char* kOutcomeNames[] = {"stored",    "duplicate", "bad_signature",
                                         "too_large", "malformed", "unavailable"};

// The first two fields of statm are the total and the resident size in pages, hence the
// multiplication: 2560 pages of 4096 bytes are 10485760 bytes. If the file cannot be read the
// result is 0.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// The three values change under one lock, so Render cannot see a batch counted without its time.
void CollectMetrics::ObserveBatch(size_t reports, double seconds) {
  std::lock_guard<std::mutex> lock(batchLock_);
  ++batches_;
  batchReports_ += static_cast<int64_t>(reports);
  batchSeconds_ += seconds;
}

// The atomic counters are loaded one after another, so while uploads arrive the text is not a
// snapshot of a single moment.
std::string CollectMetrics::Render() const {
  std::ostringstream out;
  out << "# HELP lmxq_collect_uploads_total Report uploads by how they ended.\n"
         "# TYPE lmxq_collect_uploads_total counter\n";
  // Outcomes that have not happened yet are written too, with 0.
  for (size_t i = 0; i < outcomes_.size(); ++i) {
    out << "lmxq_collect_uploads_total{outcome=\"" << kOutcomeNames[i] << "\"} " << outcomes_[i].load() << "\n";
  }
  out << "# HELP lmxq_collect_reports_total Records received, new or posted again.\n"
         "# TYPE lmxq_collect_reports_total counter\n"
      << "lmxq_collect_reports_total{kind=\"new\"} " << stored_.load() << "\n"
      << "lmxq_collect_reports_total{kind=\"duplicate\"} " << duplicates_.load() << "\n"
      << "# TYPE lmxq_collect_purged_reports_total counter\n"
      << "lmxq_collect_purged_reports_total " << purged_.load() << "\n"
      << "# TYPE lmxq_collect_database_errors_total counter\n"
      << "lmxq_collect_database_errors_total " << databaseErrors_.load() << "\n"
      << "# TYPE lmxq_collect_write_queue gauge\n"
      << "lmxq_collect_write_queue " << queueDepth_.load() << "\n";
  {
    // Keeps sum and count of the same batches together: a sum of 1.5 with a count of 3 is a mean
    // of 0.5 seconds. The scope ends before /proc is read, so ObserveBatch does not wait for that.
    std::lock_guard<std::mutex> lock(batchLock_);
    out << "# HELP lmxq_collect_write_batch_seconds Time of one group commit.\n"
           "# TYPE lmxq_collect_write_batch_seconds summary\n"
        << "lmxq_collect_write_batch_seconds_sum " << batchSeconds_ << "\n"
        << "lmxq_collect_write_batch_seconds_count " << batches_ << "\n"
        << "# TYPE lmxq_collect_write_batch_reports_total counter\n"
        << "lmxq_collect_write_batch_reports_total " << batchReports_ << "\n";
  }
  out << "# TYPE process_resident_memory_bytes gauge\n"
      << "process_resident_memory_bytes " << ResidentBytes() << "\n";
  return out.str();
}
