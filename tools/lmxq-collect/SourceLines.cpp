// Reading the engine's report lines back into rows. The texts are the engine's own
// (downloader/TaskLogLines.cpp, downloader/logger/DownloadReport.cpp); a line that
// does not match is skipped, never guessed at.
#include "tools/lmxq-collect/SourceLines.h"

#include <cmath>
#include <map>
#include <regex>

namespace {

// Turns the engine's speed and log lines into one row per source. The whole log is first gathered
// into a Knowledge; then the speed lines give rows, and sources known only from a failure line are
// added behind them. Describe runs last and fills in kind, host, address and failure codes, since
// any log line may bear on any row. The end code is read from the log on its own.
const std::regex kSpeedLine(R"(^源:(.+),下载速度(.+)/秒，耗时(-?\d+)秒$)");
const std::regex kFailureLine(R"(源：(.+)失败,et:(-?\d+),ec:(-?\d+)$)");
const std::regex kDomainPick(R"(选取域名源：(.+)$)");
const std::regex kAddressPick(R"(选取IP源：(.+)$)");
const std::regex kResolved(R"((域名源|CDN|重定向源)(.+)解析ip为：(.*)$)");
const std::regex kEndLine(R"(下载完成 code:(-?\d+)$)");
const std::regex kSize(R"(^\s*(\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB)\s*$)");

// Callers pass digits a pattern has matched, so what fails here is a number too large for 64 bits,
// which counts as 0.
int64_t ToInt(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return 0;
  }
}

struct Knowledge {
  std::string domainHost;
  std::map<std::string, std::string> resolved;  // host -> address
  std::map<std::string, std::string> hostOf;    // resolved address -> host, for its kind
  std::map<std::string, std::string> kinds;     // display name -> kind
  // Display name -> (et, ec); a later failure line of the same source replaces the earlier one.
  std::map<std::string, std::pair<int64_t, int64_t>> failures;
  std::vector<std::string> order;  // display names in the order the log first names them
};

// Called for failure lines only, and keeps each name once at its first position.
void Note(Knowledge& k, const std::string& name) {
  if (std::find(k.order.begin(), k.order.end(), name) == k.order.end()) k.order.push_back(name);
}

void ReadLogLine(Knowledge& k, const std::string& line) {
  std::smatch m;
  if (std::regex_search(line, m, kFailureLine)) {
    k.failures[m[1]] = {ToInt(m[2]), ToInt(m[3])};
    Note(k, m[1]);
  } else if (std::regex_search(line, m, kAddressPick)) {
    // emplace leaves an existing kind alone, whereas a resolution line below overwrites it; what
    // was learnt from a resolution therefore outlasts a later pick line.
    k.kinds.emplace(m[1], "ip");
  } else if (std::regex_search(line, m, kDomainPick)) {
    k.domainHost = m[1];
    k.kinds.emplace(m[1], "domain");
  } else if (std::regex_search(line, m, kResolved)) {
    const std::string kind = m[1] == "CDN" ? "cdn" : m[1] == "域名源" ? "domain" : "redirect";
    k.resolved[m[2]] = m[3];
    // The reverse entry and the kind are set together, which is why Describe can use kinds.at() on
    // a host found here. If two hosts resolve to one address, the later line wins.
    k.hostOf[m[3]] = m[2];
    k.kinds[m[2]] = kind;
  }
}

void Describe(const Knowledge& k, SourceRow& row) {
  const auto kind = k.kinds.find(row.source);
  row.kind = kind != k.kinds.end() ? kind->second : "ip";
  // A domain source whose address is known goes by that address in the report.
  const auto resolvedFrom = k.hostOf.find(row.source);
  if (kind == k.kinds.end() && resolvedFrom != k.hostOf.end()) {
    row.kind = k.kinds.at(resolvedFrom->second);
    row.host = resolvedFrom->second;
    row.address = row.source;
  } else if (row.kind == "ip") {
    // The host is the one from the last domain pick in the log, or empty without such a line.
    row.host = k.domainHost;
    row.address = row.source;
  } else {
    row.host = row.source;
    const auto address = k.resolved.find(row.source);
    if (address != k.resolved.end()) row.address = address->second;
  }
  const auto failure = k.failures.find(row.source);
  if (failure != k.failures.end()) {
    row.dropEt = failure->second.first;
    row.dropEc = failure->second.second;
  }
}

}  // namespace

std::optional<int64_t> ParseFormattedSize(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, kSize)) return std::nullopt;
  static const std::map<std::string, double> kUnits = {{"B", 1},
                                                       {"KB", 1024.0},
                                                       {"MB", 1024.0 * 1024},
                                                       {"GB", 1024.0 * 1024 * 1024},
                                                       {"TB", 1024.0 * 1024 * 1024 * 1024}};
  // "1.5MB" gives 1.5 * 1048576 = 1572864. The pattern admits just the units in the table, so at()
  // finds its entry.
  return static_cast<int64_t>(std::llround(std::stod(m[1]) * kUnits.at(m[2])));
}

std::vector<SourceRow> ReadSourceRows(const std::vector<std::string>& speedLines, const std::vector<std::string>& log) {
  Knowledge k;
  for (const std::string& line : log) ReadLogLine(k, line);
  std::vector<SourceRow> rows;
  for (const std::string& line : speedLines) {
    std::smatch m;
    if (!std::regex_match(line, m, kSpeedLine)) continue;
    SourceRow row;
    row.source = m[1];
    row.speed = ParseFormattedSize(m[2]).value_or(0);
    row.seconds = ToInt(m[3]);
    // An estimate from the formatted speed: "512.00 KB" over 10 seconds gives 524288 * 10 =
    // 5242880 bytes. An unreadable speed counts as 0 but keeps the row.
    row.bytes = row.speed * row.seconds;
    rows.push_back(std::move(row));
  }
  // Sources that failed before they delivered anything have no speed line.
  for (const std::string& name : k.order) {
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const SourceRow& r) { return r.source == name; });
    if (listed) continue;
    SourceRow row;
    row.source = name;
    rows.push_back(std::move(row));
  }
  for (SourceRow& row : rows) Describe(k, row);
  return rows;
}

std::optional<int64_t> ReadEndCode(const std::vector<std::string>& log) {
  std::optional<int64_t> code;
  for (const std::string& line : log) {
    std::smatch m;
    // No early exit, so the last matching line wins; an empty result means no such line, which
    // differs from code 0.
    if (std::regex_search(line, m, kEndLine)) code = ToInt(m[1]);
  }
  return code;
}
