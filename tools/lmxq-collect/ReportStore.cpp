// Storing reports with multi-row statements: a batch of a hundred reports costs two
// round trips, not a thousand, which is what lets one PostgreSQL take thousands a second.
#include "tools/lmxq-collect/ReportStore.h"

#include <map>
#include <set>

#include "tools/lmxq-collect/Migrations.h"
#include "tools/lmxq-collect/Report.h"

namespace {

// Writes batches of reports with their source rows, deletes old ones and runs read queries, over
// two connections to one database. Inserts and purges share the writer connection and its lock,
// and each runs as one transaction; reads have their own connection and lock, so they do not wait
// for the write lock. The unique digest decides what is new: only a report whose insert returned
// an id gets source rows and is marked as fresh.
constexpr size_t kReportsPerStatement = 100;
// Limits the parameters of one statement: 1000 rows of 11 columns make 11000, and 100 reports of
// 19 columns make 1900. PostgreSQL accepts at most 65535.
constexpr size_t kSourcesPerStatement = 1000;

constexpr const char* kReportColumns =
    "digest, received_at, game_id, version, product_id, os, login_ip, mac, ftime, file_name, status, end_code, "
    "size, download_size, time_consuming, avg_speed, is_cdn, log_text, analysis_text";
// Must equal the number of names in the list above, and AddReport must push its values in the same
// order; otherwise values land in the wrong columns or the statement fails.
constexpr size_t kReportColumnCount = 19;
constexpr const char* kSourceColumns =
    "report_id, received_at, source, host, address, kind, bytes, seconds, speed, drop_et, drop_ec";
constexpr size_t kSourceColumnCount = 11;

SqlValue Optional(const std::optional<int64_t>& value) { return value ? SqlValue(*value) : SqlValue(); }

// "($1, $2, ...), ($n, ...)" for `rows` rows of `columns` parameters.
std::string Placeholders(size_t rows, size_t columns) {
  std::string text;
  // The number runs on across rows, since all rows share one parameter list: two rows of three
  // give "($1, $2, $3), ($4, $5, $6)".
  size_t number = 0;
  for (size_t r = 0; r < rows; ++r) {
    text += r ? ", (" : "(";
    for (size_t c = 0; c < columns; ++c) text += (c ? ", $" : "$") + std::to_string(++number);
    text += ")";
  }
  return text;
}

void AddReport(std::vector<SqlValue>& p, const Report& r) {
  p.insert(p.end(), {r.digest, r.receivedAt, r.gameId, r.version, r.productId, r.os, r.loginIp, r.mac, r.ftime,
                     r.fileName, r.status, Optional(r.endCode), r.size, r.downloadSize, r.timeConsuming, r.avgSpeed,
                     r.isCdn, r.logText, r.analysisText});
}

void AddSource(std::vector<SqlValue>& p, int64_t reportId, int64_t receivedAt, const SourceRow& s) {
  p.insert(p.end(), {reportId, receivedAt, s.source, s.host, s.address, s.kind, s.bytes, s.seconds, s.speed,
                     Optional(s.dropEt), Optional(s.dropEc)});
}

}  // namespace

ReportStore::ReportStore(const std::string& url) : writer_(OpenDatabase(url)) {
  // The schema is brought up to date before the reader opens, so a failed migration throws before
  // any query can be served.
  schemaVersion_ = ApplyMigrations(*writer_);
  reader_ = OpenDatabase(url);
}

ReportStore::~ReportStore() = default;

std::vector<bool> ReportStore::Insert(const std::vector<const Report*>& reports) {
  // Both writers issue BEGIN on the same connection, so the lock must cover the whole transaction,
  // not single statements.
  std::lock_guard<std::mutex> lock(writeLock_);
  std::vector<bool> fresh(reports.size(), false);
  writer_->Script("BEGIN");
  try {
    for (size_t at = 0; at < reports.size(); at += kReportsPerStatement) {
      // 250 reports go out as chunks of 100, 100 and 50. They share one transaction, so a failure
      // in the last chunk also undoes the first two.
      const size_t end = std::min(reports.size(), at + kReportsPerStatement);
      InsertChunk({reports.begin() + static_cast<long>(at), reports.begin() + static_cast<long>(end)}, fresh, at);
    }
    writer_->Script("COMMIT");
  } catch (const SqlError&) {
    writer_->Script("ROLLBACK");
    throw;
  }
  return fresh;
}

void ReportStore::InsertChunk(const std::vector<const Report*>& chunk, std::vector<bool>& fresh, size_t offset) {
  // A digest twice in one batch: the first is the report, the others are its re-posts.
  std::set<std::string> seen;
  std::vector<const Report*> unique;
  for (const Report* r : chunk) {
    if (seen.insert(r->digest).second) unique.push_back(r);
  }
  std::vector<SqlValue> params;
  for (const Report* r : unique) AddReport(params, *r);
  // RETURNING lists only the rows really inserted, so digests already stored are missing from the
  // result. The digest comes back with the id so that matching does not depend on row order.
  const auto rows = writer_->Query(std::string("INSERT INTO reports (") + kReportColumns + ") VALUES " +
                                       Placeholders(unique.size(), kReportColumnCount) +
                                       " ON CONFLICT (digest) DO NOTHING RETURNING id, digest",
                                   params);
  std::map<std::string, int64_t> ids;
  for (const SqlRow& row : rows) ids[row[1].value_or("")] = ColumnInt(row[0]);
  std::vector<std::pair<int64_t, const Report*>> stored;
  for (size_t i = 0; i < chunk.size(); ++i) {
    const auto id = ids.find(chunk[i]->digest);
    if (id == ids.end()) continue;
    fresh[offset + i] = true;
    stored.emplace_back(id->second, chunk[i]);
    // Removing the id makes a later copy of the digest miss. With digests A, B, A and B already
    // stored, ids holds only A, and fresh becomes true, false, false.
    ids.erase(id);
  }
  InsertSources(stored);
}

void ReportStore::InsertSources(const std::vector<std::pair<int64_t, const Report*>>& stored) {
  std::vector<SqlValue> params;
  size_t rows = 0;
  const auto flush = [&] {
    // VALUES without a row is not valid SQL, and this happens when no report is new or none has
    // sources.
    if (rows == 0) return;
    writer_->Query(std::string("INSERT INTO report_sources (") + kSourceColumns + ") VALUES " +
                       Placeholders(rows, kSourceColumnCount),
                   params);
    params.clear();
    rows = 0;
  };
  for (const auto& [id, report] : stored) {
    for (const SourceRow& source : report->sources) {
      AddSource(params, id, report->receivedAt, source);
      // Rows are counted across reports, so one report's sources may be split between statements:
      // 2300 rows go out as 1000, 1000 and, after the loop, 300.
      if (++rows == kSourcesPerStatement) flush();
    }
  }
  flush();
}

int64_t ReportStore::Purge(int64_t before) {
  std::lock_guard<std::mutex> lock(writeLock_);
  writer_->Script("BEGIN");
  try {
    // Counted inside the transaction and before the deletes, while the rows are still there.
    const int64_t count =
        ColumnInt(writer_->Query("SELECT COUNT(*) FROM reports WHERE received_at < $1", {before}).at(0).at(0));
    // Sources carry their report's time, so the same cutoff finds them without a join. Deleting
    // them first leaves no references when the reports go.
    writer_->Query("DELETE FROM report_sources WHERE received_at < $1", {before});
    writer_->Query("DELETE FROM reports WHERE received_at < $1", {before});
    writer_->Script("COMMIT");
    return count;
  } catch (const SqlError&) {
    writer_->Script("ROLLBACK");
    throw;
  }
}

std::vector<SqlRow> ReportStore::Read(const std::string& sql, const std::vector<SqlValue>& params) {
  // Callers share the one reader connection, so their queries run one after another.
  std::lock_guard<std::mutex> lock(readLock_);
  return reader_->Query(sql, params);
}
