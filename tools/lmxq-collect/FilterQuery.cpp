// Query parameters to filters. Anything that does not read as its kind is ignored, so a
// mistyped link shows the default range instead of an error page.
#include "tools/lmxq-collect/FilterQuery.h"

#include <ctime>
#include <regex>

namespace {

// Turns decoded query parameters into a filter and a language, and writes the filter parameters
// back as a query string. Lookups go through one helper that gives an empty string for an absent
// name, so absent and empty parameters are treated alike. The upper end of the time range is
// settled first, because the default lower end is counted back from it. Nothing is kept between
// calls, and the caller passes in the current time.
constexpr int64_t kDay = 86400;

std::string Param(const std::multimap<std::string, std::string>& params, const std::string& name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// Seconds since 1970 of a date or a number; -1 when it is neither.
int64_t ReadTime(const std::string& text) {
  static const std::regex kDate(R"((\d{4})-(\d{2})-(\d{2}))");
  static const std::regex kSeconds(R"(\d{1,12})");
  std::smatch m;
  if (std::regex_match(text, m, kDate)) {
    struct tm day {};
    // struct tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2 and 5.
    // timegm then reads it as UTC midnight, whatever the machine's time zone.
    day.tm_year = std::stoi(m[1]) - 1900;
    day.tm_mon = std::stoi(m[2]) - 1;
    day.tm_mday = std::stoi(m[3]);
    return static_cast<int64_t>(timegm(&day));
  }
  if (std::regex_match(text, kSeconds)) return std::stoll(text);
  return -1;
}

std::string Encode(const std::string& text) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from turning negative, which would break both isalnum
  // and the digit index. A space (0x20) becomes %20.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kDigits[c >> 4], kDigits[c & 15]};
    }
  }
  return out;
}

}  // namespace

FigureFilter ReadFilter(const std::multimap<std::string, std::string>& params, int64_t now) {
  FigureFilter filter;
  const std::string game = Param(params, "game");
  // The whole text must match, so "12a" leaves the game unset, and nine digits cannot overflow
  // stoll.
  if (std::regex_match(game, std::regex(R"(\d{1,9})"))) filter.game = std::stoll(game);
  const std::string version = Param(params, "version");
  if (!version.empty()) filter.version = version;
  // The end is exclusive, so it is the next UTC midnight: 100000 gives (1 + 1) * 86400 = 172800.
  filter.to = (now / kDay + 1) * kDay;
  const std::string to = Param(params, "to");
  const int64_t toTime = ReadTime(to);
  // A date names its whole day; a number is an instant.
  if (toTime >= 0) filter.to = to.find('-') != std::string::npos ? toTime + kDay : toTime;
  filter.from = filter.to - 7 * kDay;
  const int64_t fromTime = ReadTime(Param(params, "from"));
  // A start at or after the end would select nothing, so the seven-day default stands instead.
  if (fromTime >= 0 && fromTime < filter.to) filter.from = fromTime;
  return filter;
}

Language ReadLanguage(const std::multimap<std::string, std::string>& params, const std::string& acceptLanguage) {
  const std::string lang = Param(params, "lang");
  if (lang == "zh") return Language::kChinese;
  if (lang == "en") return Language::kEnglish;
  return acceptLanguage.rfind("zh", 0) == 0 ? Language::kChinese : Language::kEnglish;
}

std::string FilterQueryString(const std::multimap<std::string, std::string>& params) {
  std::string query;
  for (const char* name : {"game", "version", "from", "to"}) {
    // The parameter's own text is copied, not the parsed time, so a date stays a date in links.
    const std::string value = Param(params, name);
    if (!value.empty()) query += (query.empty() ? "" : "&") + std::string(name) + "=" + Encode(value);
  }
  return query;
}
