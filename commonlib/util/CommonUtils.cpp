// Text, number, URL, size/time and process helpers (see CommonUtils.h).
#include "commonlib/util/CommonUtils.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "commonlib/log/Log.h"

// Gathers string helpers for conversion, formatting, number parsing, splitting, URL reading,
// sizes, times and the program's own path. The public functions are mostly thin: text conversions
// share ReplaceInvalidUtf8, integer conversions share ParseInteger, formatting goes through
// FormatV and splitting through SplitInto, so a change in one of these reaches several callers.
// Host and port lookups ask SplitUrl, which uses libcurl, and scan the characters themselves only
// when that fails.
static constexpr const char* kLogModule = ".\\util\\CommonUtils";

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t ValidUtf8Length(const std::string& text, size_t i) {
  // Where char is signed, bytes from 0x80 up would be negative and miss the range tests below,
  // hence the cast.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2 and
  // need no later range check.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to length - 1 bytes past the lead.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone cannot rule out overlong forms or surrogates: E0 80 80 decodes to 0, below
  // the 0x800 that three bytes are meant for.
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

std::string ReplaceInvalidUtf8(const std::string& text, const char* replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = ValidUtf8Length(text, i);
    if (length == 0) {
      out += replacement;
      // Steps over one byte only, so the following byte is judged afresh. E2 82 followed by "A"
      // gives two replacements and keeps the "A".
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading white space, a sign, then digits; saturates at the int64 range.
int64_t ParseInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  // Takes at most one sign; in "+-5" the "-" then stops the digit loop and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so its magnitude limit is one
  // larger.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const uint64_t digit = uint64_t(text[i] - '0');
    // Tested before multiplying so that the product cannot pass the limit. For positive numbers,
    // 922337203685477580 may still take a 7, giving INT64_MAX, but an 8 saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return int64_t(magnitude);
  // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be produced by negating and
  // is returned directly.
  return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
}

}  // namespace

std::string WideToAnsi(const std::string& text) { return ReplaceInvalidUtf8(text, " "); }
std::string AnsiToWide(const std::string& text) { return ReplaceInvalidUtf8(text, kReplacementCharacter); }
std::string WideToUtf8(const std::string& text) { return ReplaceInvalidUtf8(text, kReplacementCharacter); }
std::string Utf8ToWide(const std::string& text) { return ReplaceInvalidUtf8(text, kReplacementCharacter); }

std::string FormatV(const char* format, va_list args) {
  if (!format) return {};
  va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // pass that writes.
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return {};
  // One extra byte for the terminator that vsnprintf writes; the resize below drops it again.
  std::string out(size_t(needed) + 1, '\0');
  const int written = std::vsnprintf(out.data(), out.size(), format, args);
  if (written <= 0) return {};
  out.resize(std::min(size_t(written), size_t(needed)));
  return out;
}

std::string FormatW(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string IntToString(int32_t value) { return FormatA("%d", value); }
std::string UIntToString(uint32_t value) { return FormatA("%u", value); }

int32_t ToInt(const std::string& text) {
  // Parsing in 64 bits first lets the clamp see the real size: "3000000000" gives 2147483647
  // instead of wrapping.
  return int32_t(std::clamp<int64_t>(ParseInteger(text), INT32_MIN, INT32_MAX));
}

int64_t ToInt64(const std::string& text) { return ParseInteger(text); }

std::string ToLower(const std::string& text) {
  std::string out = text;
  // Bytes of multi-byte UTF-8 sequences are outside A to Z, so valid text stays valid.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

void Trim(std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsAsciiSpace(text[begin])) ++begin;
  // For text that is all white space, begin is already at the end; the bound end > begin then
  // stops the scan at once and the result is empty.
  size_t end = text.size();
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  size_t start = 0;
  // The search continues in the source after each match, so inserted text is not searched again:
  // replacing "a" by "ab" in "aa" gives "abab" and ends.
  for (size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(text, start, pos - start);
    out += to;
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string Concat(const std::string& a, const std::string& b) { return a + b; }

namespace {

template <typename Container>
void SplitInto(const std::string& text, const std::string& separator, Container& out) {
  // Cleared before text is read, so text must not be an element of out.
  out.clear();
  if (text.empty() || separator.empty()) {
    out.push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t pos; (pos = text.find(separator, start)) != std::string::npos; start = pos + separator.size()) {
    out.push_back(text.substr(start, pos - start));
  }
  // The rest after the last separator is added even when empty, which keeps the count at
  // separators plus one.
  out.push_back(text.substr(start));
}

std::string AfterScheme(const std::string& url) {
  const size_t scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

bool IsHostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '-';
}

// The leading run of host-name characters (an underscore or any other character ends it).
std::string HostRun(const std::string& text) {
  return std::string(text.begin(), std::find_if_not(text.begin(), text.end(), IsHostChar));
}

// Lets unique_ptr free the handle on each return path of SplitUrl.
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::string UrlPart(CURLU* handle, CURLUPart what) {
  char* text = nullptr;
  // A part the URL does not have is reported as an error code, which becomes an empty string here.
  if (curl_url_get(handle, what, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string part = text;
  // The text was allocated by libcurl and has to go back through curl_free, after it has been
  // copied.
  curl_free(text);
  return part;
}

}  // namespace

bool SplitUrl(const std::string& url, UrlParts& parts) {
  // Clears results of an earlier call, so text that cannot be parsed leaves all fields at their
  // defaults.
  parts = UrlParts();
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return false;
  // libcurl's own default scheme would be https; a bare "host:port/path" is plain http here.
  const std::string text = url.find("://") == std::string::npos ? "http://" + url : url;
  // The flag makes libcurl split URLs whose scheme it has no protocol support for instead of
  // refusing them.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  parts.scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
  parts.user = UrlPart(handle.get(), CURLUPART_USER);
  parts.password = UrlPart(handle.get(), CURLUPART_PASSWORD);
  parts.host = UrlPart(handle.get(), CURLUPART_HOST);
  const std::string port = UrlPart(handle.get(), CURLUPART_PORT);
  // No default port is requested from libcurl, so an absent port arrives as an empty string and
  // stays 0 for GetPortFromUrl to fill in.
  parts.port = port.empty() ? 0 : static_cast<int>(ParseInteger(port));
  return !parts.host.empty();
}

void Split(const std::string& text, const std::string& separator, std::vector<std::string>& out) {
  SplitInto(text, separator, out);
}

void SplitBySemicolon(const std::string& text, std::list<std::string>& out) { SplitInto(text, ";", out); }

void SplitBySemicolonA(const std::string& text, std::vector<std::string>& out) { SplitInto(text, ";", out); }

bool IsHttpsUrl(const std::string& url) { return url.size() > 5 && url.starts_with("https"); }

std::string GetHostFromUrl(const std::string& url) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) return HostRun(AfterScheme(url));
  // Reading front() relies on SplitUrl returning true only for a non-empty host. HostRun would cut
  // a bracketed literal to nothing, as "[" is no host character.
  if (parts.host.front() == '[') return parts.host;  // an IPv6 literal, as a URL writes it
  return HostRun(parts.host);
}

int GetPortFromUrl(const std::string& url) {
  const int fallback = IsHttpsUrl(url) ? 443 : 80;
  UrlParts parts;
  if (SplitUrl(url, parts)) return parts.port > 0 ? parts.port : fallback;
  // Not a URL libcurl takes: the digits after the first colon, as written.
  const std::string rest = AfterScheme(url);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return fallback;
  size_t end = colon + 1;
  while (end < rest.size() && IsDigit(rest[end])) ++end;
  // For "host name:8080/x", which libcurl rejects for its space, this reads 8080. No digits after
  // the colon parse as 0 and give the fallback.
  const int64_t port = ParseInteger(rest.substr(colon + 1, end - colon - 1));
  return port == 0 ? fallback : int(std::min<int64_t>(port, INT_MAX));
}

void PutHttpsFirst(std::list<std::string>& urls) {
  std::list<std::string> others;
  for (auto it = urls.begin(); it != urls.end();) {
    // Fetched before the splice, which moves the node to the other list; advancing from it
    // afterwards would walk the wrong list.
    auto next = std::next(it);
    if (!IsHttpsUrl(*it)) others.splice(others.end(), urls, it);
    it = next;
  }
  // Appending the set-aside nodes keeps their order: http a, https b, http c, https d becomes b,
  // d, a, c.
  urls.splice(urls.end(), others);
}

bool IsNumericAddress(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

std::string FormatSize(uint64_t bytes, bool spaced) {
  static constexpr const char* kCompact[5] = {"%.0fB", "%.2fKB", "%.2fMB", "%.2fGB", "%.2fTB"};
  static constexpr const char* kSpaced[5] = {"%.0f B", "%.2f KB", "%.2f MB", "%.2f GB", "%.2f TB"};
  size_t unit = 0;
  uint64_t divisor = 1;
  if (bytes >= 1000) {
    // Units change at 1000 but divide by 1024, so 1000 bytes show as 0.98KB and 1024000 bytes as
    // 0.98MB. The unit bound keeps the index inside the tables and the largest values in TB.
    while (unit < 4 && divisor * 1000 <= bytes) {
      ++unit;
      divisor *= 1024;
    }
  }
  char buffer[260];
  // The format comes from the fixed tables above, which is why the non-literal format warning is
  // switched off for the call.
  const char* format = spaced ? kSpaced[unit] : kCompact[unit];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof(buffer), format, double(bytes) / double(divisor));
#pragma GCC diagnostic pop
  return buffer;
}

std::string FormatTime(int64_t t) {
  const time_t seconds = time_t(t);
  struct tm local {};
  // localtime_r fills the caller's struct rather than a shared buffer; it fails when the year does
  // not fit, and the result is then empty.
  if (!::localtime_r(&seconds, &local)) return {};
  return FormatW("%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec);
}

int64_t FileTimeToUnix(uint32_t low, uint32_t high) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
  const uint64_t fileTime = (uint64_t(high) << 32) | low;
  // Signed difference, so file times before 1970 give negative seconds rather than wrapping.
  const int64_t ticks = int64_t(fileTime - 116444736000000000ULL);
  // The cast drops the fraction toward zero: 15000000 ticks give 1 and -15000000 give -1.
  return int64_t(double(ticks) / 10000000.0);
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  // readlink adds no terminator, so the length it returned sets the end of the string.
  std::string target(buffer, size_t(length));
  // A replaced or removed program still runs; the kernel marks its path.
  static const std::string kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::string GetModuleDir() {
  static std::mutex lock;
  static std::string cached;
  // Held while the link is read too, so simultaneous first calls do not race on cached.
  std::lock_guard<std::mutex> guard(lock);
  if (!cached.empty()) return cached;
  const std::string exe = ReadLink("/proc/self/exe");
  const size_t slash = exe.find_last_of('/');
  // Returns without filling the cache, so a later call tries again.
  if (slash == std::string::npos) return {};
  // For a program directly under the root, substr would give an empty string, which means failure
  // here.
  cached = slash == 0 ? "/" : exe.substr(0, slash);
  return cached;
}
