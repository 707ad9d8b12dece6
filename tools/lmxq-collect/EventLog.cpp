// Event lines: whole lines under one lock, so that threads never interleave them.
#include "tools/lmxq-collect/EventLog.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Builds a UTC-stamped line for an event and writes it to standard error. Values that are empty or
// hold separators are quoted, and line breaks in them become spaces, so a value can't split the
// line.
std::string Quoted(const std::string& value) {
  const bool plain = !value.empty() && value.find_first_of(" \"=\n\r\t") == std::string::npos;
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  return out + "\"";
}

}  // namespace

void LogEvent(const std::string& event, const std::vector<std::pair<std::string, std::string>>& fields) {
  static std::mutex lock;
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string(stamp) + " " + event;
  for (const auto& [key, value] : fields) line += " " + key + "=" + Quoted(value);
  line += "\n";
  // Taken only once the line is complete, so threads wait for the write and flush but not for the
  // formatting.
  std::lock_guard<std::mutex> guard(lock);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
