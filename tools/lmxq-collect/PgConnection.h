// PgConnection: a PostgreSQL connection through libpq; parameters travel apart from
// the statement (PQexecParams).
#pragma once

#include <memory>
#include <string>

#include "tools/lmxq-collect/SqlConnection.h"

struct pg_conn;

class PgConnection : public SqlConnection {
 public:
  explicit PgConnection(const std::string& url);
  bool IsPostgres() const override { return true; }
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override;
  void Script(const std::string& sql) override;

 private:
  struct Closer {
    void operator()(pg_conn* conn) const;
  };
  std::unique_ptr<pg_conn, Closer> conn_;
};
