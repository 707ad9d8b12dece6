// The schema's steps. A step is never edited once released: a change is a new step.
#include "tools/lmxq-collect/Migrations.h"

#include <string>
#include <vector>

#include "tools/lmxq-collect/SqlConnection.h"

namespace {

// The key column is the one thing the two databases spell differently.
constexpr const char* kIdColumn = "@ID@";
constexpr const char* kSqliteId = "id INTEGER PRIMARY KEY";
constexpr const char* kPostgresId = "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";

// Report columns: see Report.h. Sources repeat the time of their report so that a time
// range (and the purge, and a partition by time) never needs the join.
const std::vector<std::string>& Steps() {
  static const std::vector<std::string> steps = {
      R"(CREATE TABLE reports (
  @ID@,
  digest TEXT NOT NULL UNIQUE,
  received_at BIGINT NOT NULL,
  game_id BIGINT NOT NULL,
  version TEXT NOT NULL,
  product_id TEXT NOT NULL,
  os TEXT NOT NULL,
  login_ip TEXT NOT NULL,
  mac TEXT NOT NULL,
  ftime TEXT NOT NULL,
  file_name TEXT NOT NULL,
  status INTEGER NOT NULL,
  end_code BIGINT,
  size BIGINT NOT NULL,
  download_size BIGINT NOT NULL,
  time_consuming BIGINT NOT NULL,
  avg_speed BIGINT NOT NULL,
  is_cdn INTEGER NOT NULL,
  log_text TEXT NOT NULL,
  analysis_text TEXT NOT NULL);
CREATE INDEX reports_received ON reports (received_at);
CREATE INDEX reports_game_version ON reports (game_id, version, received_at);
CREATE TABLE report_sources (
  report_id BIGINT NOT NULL REFERENCES reports (id) ON DELETE CASCADE,
  received_at BIGINT NOT NULL,
  source TEXT NOT NULL,
  host TEXT NOT NULL,
  address TEXT NOT NULL,
  kind TEXT NOT NULL,
  bytes BIGINT NOT NULL,
  seconds BIGINT NOT NULL,
  speed BIGINT NOT NULL,
  drop_et BIGINT,
  drop_ec BIGINT);
CREATE INDEX report_sources_report ON report_sources (report_id);
CREATE INDEX report_sources_received ON report_sources (received_at))",
  };
  return steps;
}

std::string ForDialect(std::string sql, bool postgres) {
  const std::string id = postgres ? kPostgresId : kSqliteId;
  for (auto at = sql.find(kIdColumn); at != std::string::npos; at = sql.find(kIdColumn, at)) {
    sql.replace(at, std::string(kIdColumn).size(), id);
  }
  return sql;
}

int CurrentVersion(SqlConnection& db) {
  db.Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  const auto rows = db.Query("SELECT MAX(version) FROM schema_version");
  return rows.empty() ? 0 : static_cast<int>(ColumnInt(rows[0][0]));
}

}  // namespace

int LatestSchemaVersion() { return static_cast<int>(Steps().size()); }

int ApplyMigrations(SqlConnection& db) {
  // Several collectors may start at once against one PostgreSQL: the first one to take
  // the lock migrates, the others then find the schema current.
  if (db.IsPostgres()) db.Script("SELECT pg_advisory_lock(7340861)");
  int version = CurrentVersion(db);
  if (version > LatestSchemaVersion()) {
    if (db.IsPostgres()) db.Script("SELECT pg_advisory_unlock(7340861)");
    throw SqlError("the database has schema version " + std::to_string(version) + ", newer than this program's " +
                   std::to_string(LatestSchemaVersion()));
  }
  for (; version < LatestSchemaVersion(); ++version) {
    db.Script("BEGIN");
    try {
      db.Script(ForDialect(Steps()[static_cast<size_t>(version)], db.IsPostgres()));
      db.Query("INSERT INTO schema_version (version) VALUES ($1)", {int64_t{version + 1}});
      db.Script("COMMIT");
    } catch (const SqlError&) {
      db.Script("ROLLBACK");
      if (db.IsPostgres()) db.Script("SELECT pg_advisory_unlock(7340861)");
      throw;
    }
  }
  if (db.IsPostgres()) db.Script("SELECT pg_advisory_unlock(7340861)");
  return version;
}
