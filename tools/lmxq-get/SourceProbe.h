// SourceProbe: one ranged request for the first byte, made before the engine starts (and
// again after it gave up), that tells whether a source serves the file with byte ranges,
// how big the file is, and if not, why, in the words curl uses. A source is the URL by
// its host name or the URL pinned to one server address.
#pragma once

#include <cstdint>
#include <string>

struct ProbeResult {
  bool ok = false;
  uint64_t size = 0;   // from the range answer; 0 when the server does not say
  int exitCode = 0;    // the failure's class (GetExitCode)
  std::string reason;  // one line, no URL credentials
  int32_t et = 0;      // the failure as an error pair for the last line
  int32_t ec = 0;
};

class CSourceProbe {
 public:
  explicit CSourceProbe(std::string url) : url_(std::move(url)) {}
  // `address` empty: the host by name; otherwise the host pinned to that address.
  ProbeResult Probe(const std::string& address) const;

 private:
  std::string url_;
};
