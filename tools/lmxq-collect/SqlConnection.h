// SqlConnection: one connection to the report database, SQLite or PostgreSQL, behind
// the few operations the collector needs. Statements number their parameters $1, $2,
// ... (both engines take that form); values go in as parameters, never as text of the
// statement. Every failure throws SqlError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

using SqlValue = std::variant<std::monostate, int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual bool IsPostgres() const = 0;
  // One statement with parameters; the rows it returns, every column as text.
  virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Statements without parameters, separated by ";".
  virtual void Script(const std::string& sql) = 0;
};

// "postgresql://..." (or "postgres://...") opens PostgreSQL through libpq; "sqlite:PATH"
// or a plain path opens (creating) an SQLite file in WAL mode.
std::unique_ptr<SqlConnection> OpenDatabase(const std::string& url);

// The URL without its password, for the log.
std::string RedactDatabaseUrl(const std::string& url);

// The integer in a column, 0 when it is NULL or not a number.
int64_t ColumnInt(const std::optional<std::string>& column);
