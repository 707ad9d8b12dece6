// PostgreSQL through libpq: results are owned by RAII and read as text.
#include "tools/lmxq-collect/PgConnection.h"

#include <libpq-fe.h>

namespace {

// Runs SQL over one libpq connection and turns failures into SqlError. Each result gets an owner
// before its status is checked, so it is freed on the throwing path too. Values travel as text in
// both directions, and a null column stays distinct from an empty string. There is no lock here,
// and libpq does not allow two threads to use a connection at once, so callers must take turns.
struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

std::string Message(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "postgresql: " + text;
}

void Check(PGconn* conn, const Result& result) {
  const ExecStatusType status = PQresultStatus(result.get());
  // Statements without rows report COMMAND_OK, those with rows TUPLES_OK. libpq reports a null
  // result as a fatal error, so that throws as well.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw SqlError(Message(conn));
}

}  // namespace

void PgConnection::Closer::operator()(pg_conn* conn) const { PQfinish(conn); }

PgConnection::PgConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
  // PQconnectdb returns null only when it cannot allocate; other failures give an object that
  // carries the message and still needs PQfinish, which the owner calls.
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) {
    throw SqlError(conn_ ? Message(conn_.get()) : "postgresql: out of memory");
  }
  Script("SET client_min_messages = warning");
}

std::vector<SqlRow> PgConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  // Sized up front so that the strings never move: values keeps pointers into them until the
  // statement has run.
  std::vector<std::string> texts(params.size());
  // An entry that stays null is sent as SQL NULL.
  std::vector<const char*> values(params.size(), nullptr);
  for (size_t i = 0; i < params.size(); ++i) {
    if (const auto* number = std::get_if<int64_t>(&params[i])) {
      texts[i] = std::to_string(*number);
      values[i] = texts[i].c_str();
    } else if (const auto* text = std::get_if<std::string>(&params[i])) {
      values[i] = text->c_str();
    }
  }
  const Result result(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0));
  Check(conn_.get(), result);
  std::vector<SqlRow> rows;
  const int count = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  for (int r = 0; r < count; ++r) {
    SqlRow row;
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void PgConnection::Script(const std::string& sql) {
  // PQexec accepts several statements separated by semicolons, which PQexecParams refuses; the
  // schema steps depend on that.
  const Result result(PQexec(conn_.get(), sql.c_str()));
  Check(conn_.get(), result);
}
