// Choosing the database from its URL.
#include "tools/lmxq-collect/SqlConnection.h"

#include <regex>

#include "tools/lmxq-collect/PgConnection.h"
#include "tools/lmxq-collect/SqliteConnection.h"

namespace {
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

std::unique_ptr<SqlConnection> OpenDatabase(const std::string& url) {
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) return std::make_unique<PgConnection>(url);
  const std::string path = StartsWith(url, "sqlite:") ? url.substr(7) : url;
  return std::make_unique<SqliteConnection>(path);
}

std::string RedactDatabaseUrl(const std::string& url) {
  // user:password@ in the authority, and password=... among the query parameters
  static const std::regex kAuthority(R"(^([a-z]+://[^:/@]*):[^@/]*@)");
  static const std::regex kParameter(R"(([?&]password=)[^&]*)");
  return std::regex_replace(std::regex_replace(url, kAuthority, "$1:***@"), kParameter, "$1***");
}

int64_t ColumnInt(const std::optional<std::string>& column) {
  if (!column) return 0;
  try {
    size_t used = 0;
    const long long whole = std::stoll(*column, &used);
    // SQLite's averages and sums of reals come back with a fraction
    return used == column->size() ? whole : static_cast<int64_t>(std::stod(*column));
  } catch (const std::exception&) {
    return 0;
  }
}
