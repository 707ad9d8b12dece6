// SqliteConnection: an SQLite file through its C API, in WAL mode so that readers go
// on while the writer commits.
#pragma once

#include <memory>
#include <string>

#include "tools/lmxq-collect/SqlConnection.h"

struct sqlite3;

class SqliteConnection : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path);
  bool IsPostgres() const override { return false; }
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override;
  void Script(const std::string& sql) override;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};
