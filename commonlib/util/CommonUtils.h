// Free helpers shared by every layer: text conversion and formatting, numbers, splitting,
// URL scanning, human-readable sizes and times, the program's directory.
// Text is UTF-8 throughout; the "wide" and "narrow" names are kept so callers read the same
// everywhere. Nothing here keeps state except the cached program directory.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "commonlib/log/UrlRedaction.h"

// Text conversion. Wide and narrow text are both UTF-8 here, so these keep valid text as
// it is; an invalid UTF-8 sequence becomes a space (WideToAnsi, the "not representable"
// rule) or U+FFFD (the others). Empty input gives an empty result.
std::string WideToAnsi(const std::string& text);
std::string AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::string& text);
std::string Utf8ToWide(const std::string& text);

// printf-style formatting into a new string; a null format or a failing format gives "".
std::string FormatW(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);
// Leading white space and a sign are accepted, reading stops at the first non-digit;
// no digits give 0, values beyond the type's range are clamped to it.
int32_t ToInt(const std::string& text);
int64_t ToInt64(const std::string& text);

// ASCII letters lowered, everything else kept (the C locale's mapping).
std::string ToLower(const std::string& text);
// In place: drops leading and trailing white space.
void Trim(std::string& text);
// Every non-overlapping `from`, left to right, replaced by `to`; an empty `from` changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
std::string Concat(const std::string& a, const std::string& b);

// Splitting: `out` is cleared first. Empty text (or an empty separator) gives the whole text
// as the single element; otherwise every piece between separators, empty ones included,
// so "a;;b;" gives "a", "", "b", "".
void Split(const std::string& text, const std::string& separator, std::vector<std::string>& out);
void SplitBySemicolon(const std::string& text, std::list<std::string>& out);
void SplitBySemicolonA(const std::string& text, std::vector<std::string>& out);

// URL helpers. URLs are split by libcurl's parser, so user names, passwords and IPv6
// literals are read as libcurl itself reads them; a text without a scheme is taken as http.
struct UrlParts {
  std::string scheme, user, password, host;  // an IPv6 host keeps its brackets
  int port = 0;                              // 0 when the URL names none
};
// False when libcurl cannot read `url` as a URL (or it names no host).
bool SplitUrl(const std::string& url, UrlParts& parts);
// Longer than five characters and starting with "https" (case-sensitive).
bool IsHttpsUrl(const std::string& url);
// The URL's host; a host name stops at its first character other than a letter, digit,
// "." or "-". Text libcurl cannot read: after the first "://", the leading run of those.
std::string GetHostFromUrl(const std::string& url);
// The URL's port; 443 (https) or 80 when it names none (or 0).
int GetPortFromUrl(const std::string& url);
// Moves https URLs ahead of the others, keeping the order inside both groups.
void PutHttpsFirst(std::list<std::string>& urls);
// Non-empty and only digits and "." (a literal IPv4 address rather than a host name).
bool IsNumericAddress(const std::string& text);

// Sizes and times.
// Compact style "1.50MB", spaced style "1.50 MB"; the next unit starts at 1000 of the current one.
std::string FormatSize(uint64_t bytes, bool spaced);
// Seconds since 1970 (UTC) as local time "YYYY-MM-DD hh:mm:ss".
std::string FormatTime(int64_t t);
// A Windows file time (100 ns ticks since 1601 UTC) as seconds since 1970.
int64_t FileTimeToUnix(uint32_t low, uint32_t high);

// Directory of the running program, without a trailing "/"; "" when it cannot be read.
// Cached after the first successful call.
std::string GetModuleDir();
// The target of a symbolic link ("" when it is none), without the " (deleted)" the kernel
// adds for a program that was replaced or removed while it runs.
std::string ReadLink(const std::string& path);
