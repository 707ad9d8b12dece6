// Credentials cut out of every URL in a text.
#include "commonlib/log/UrlRedaction.h"

std::string StripUrlCredentials(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (size_t scheme; (scheme = text.find("://", start)) != std::string::npos;) {
    const size_t authority = scheme + 3;
    const size_t end = text.find_first_of("/?# \t\r\n\"'<>", authority);
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    out.append(text, start, authority - start);
    if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
      start = at + 1;  // user and password dropped
    } else {
      start = authority;
    }
  }
  out.append(text, start, std::string::npos);
  return out;
}
