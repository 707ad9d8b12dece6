// ReportStore: the report database. One connection writes (the report writer's thread
// and the purge), one reads (the API and the dashboard), so that a long dashboard query
// never holds up the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/lmxq-collect/SqlConnection.h"

struct Report;

class ReportStore {
 public:
  // Opens the database named by `url` (see OpenDatabase) and applies the migrations.
  // Throws SqlError.
  explicit ReportStore(const std::string& url);
  ~ReportStore();

  bool IsPostgres() const { return writer_->IsPostgres(); }
  int SchemaVersion() const { return schemaVersion_; }

  // Stores the reports in one transaction; for each, whether it was new (false: a
  // report with its digest is stored already). Throws SqlError, storing none.
  std::vector<bool> Insert(const std::vector<const Report*>& reports);
  // Deletes every report (and its sources) received before `before`; the number of
  // reports deleted.
  int64_t Purge(int64_t before);
  // A read-only query on the reading connection.
  std::vector<SqlRow> Read(const std::string& sql, const std::vector<SqlValue>& params = {});

 private:
  void InsertChunk(const std::vector<const Report*>& chunk, std::vector<bool>& fresh, size_t offset);
  void InsertSources(const std::vector<std::pair<int64_t, const Report*>>& stored);

  std::unique_ptr<SqlConnection> writer_;
  std::unique_ptr<SqlConnection> reader_;
  std::mutex writeLock_;
  std::mutex readLock_;
  int schemaVersion_ = 0;
};
