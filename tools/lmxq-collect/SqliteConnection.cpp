// SQLite through its C API: one prepared statement per call, released by RAII.
#include "tools/lmxq-collect/SqliteConnection.h"

#include <sqlite3.h>

namespace {

// Runs SQL on one SQLite handle and returns each column as text or as nothing for NULL. Query
// prepares a statement, binds the parameters, steps to the end and copies each row out before the
// next step; Script hands parameterless statements to sqlite3_exec. Handles and statements have
// owning pointers, so a thrown SqlError still releases them.
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

void Bind(sqlite3* db, sqlite3_stmt* statement, int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (const auto* number = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(statement, index, *number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
    // caller's string.
    rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    rc = sqlite3_bind_null(statement, index);
  }
  if (rc != SQLITE_OK) throw SqlError(std::string("sqlite: ") + sqlite3_errmsg(db));
}

SqlRow ReadRow(sqlite3_stmt* statement) {
  SqlRow row;
  const int columns = sqlite3_column_count(statement);
  for (int i = 0; i < columns; ++i) {
    const unsigned char* text = sqlite3_column_text(statement, i);
    if (text == nullptr) {
      row.emplace_back(std::nullopt);
    } else {
      // sqlite3_column_bytes must follow sqlite3_column_text, which may convert the value: it then
      // gives the length of that text.
      row.emplace_back(std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, i)));
    }
  }
  return row;
}

}  // namespace

void SqliteConnection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteConnection::SqliteConnection(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the check, because a failed open usually still yields a handle that has to be
  // closed.
  db_.reset(db);
  if (rc != SQLITE_OK) throw SqlError("sqlite: cannot open " + path + ": " + sqlite3_errstr(rc));
  // Set before the script, so that its statements too wait up to 10 seconds for a lock held by
  // another connection.
  sqlite3_busy_timeout(db, 10000);
  Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
}

std::vector<SqlRow> SqliteConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    throw SqlError(std::string("sqlite: ") + sqlite3_errmsg(db_.get()));
  }
  const Statement statement(raw);
  // SQLite counts from 1 and numbers $-names by first appearance, so params[0] reaches $1 only if
  // the statement mentions $1 before $2.
  for (size_t i = 0; i < params.size(); ++i) Bind(db_.get(), raw, static_cast<int>(i + 1), params[i]);
  std::vector<SqlRow> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw SqlError(std::string("sqlite: ") + sqlite3_errmsg(db_.get()));
    rows.push_back(ReadRow(raw));
  }
  return rows;
}

void SqliteConnection::Script(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, as the message belongs to SQLite and is freed before the throw. Statements
    // ahead of the failing one have already run.
    const std::string text = message ? message : "error";
    sqlite3_free(message);
    throw SqlError("sqlite: " + text);
  }
}
