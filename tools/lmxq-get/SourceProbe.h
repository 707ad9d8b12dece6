// SourceProbe: one ranged request for the first byte, made before the engine starts (and
// again after it gave up), that tells whether a source serves the file with byte ranges,
// how big the file is, and if not, why, in the words curl uses. A source is the URL by
// its host name or the URL pinned to one server address.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ProbeResult {
  bool ok = false;
  uint64_t size = 0;      // from the range answer (or a plain answer's length); 0 when the server does not say
  std::string announced;  // that size as the server wrote it (it may not fit 64 bits)
  bool plain = false;     // the server answers, but sends the whole file: usable only as one plain stream
  int exitCode = 0;       // the failure's class (GetExitCode)
  std::string reason;     // one line, no URL credentials
  int32_t et = 0;         // the failure as an error pair for the last line
  int32_t ec = 0;
  std::string note;  // what the user should hear even on success (the pinned addresses were used)
};

// What every request of the run carries, and how long the probe may take.
struct ProbeSettings {
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;             // empty: the engine's
  uint32_t connectTimeoutMs = 10000;
  uint32_t timeoutMs = 30000;
  // Set by another thread: the probe ends within about a second, failed.
  const std::atomic<bool>* abandon = nullptr;
};

class CSourceProbe {
 public:
  CSourceProbe(std::string url, ProbeSettings settings) : url_(std::move(url)), settings_(std::move(settings)) {}
  // `address` empty: the host by name; otherwise the host pinned to that address.
  ProbeResult Probe(const std::string& address) const;

 private:
  std::string url_;
  ProbeSettings settings_;
};

// Asks the URL's host, and when it cannot be reached, each pinned address, for the first
// byte. Success gives the size; failure's reason names every source's.
bool ProbeSources(const std::string& url, const std::vector<std::string>& addresses, const ProbeSettings& settings,
                  ProbeResult& result);
