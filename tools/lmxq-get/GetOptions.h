// GetOptions: lmxq-get's command line — the table of options (each with its help text
// and the check of its value), the help and version texts, and the checks of the URLs
// and of the output that must fail before any network work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GetOptions {
  enum class Action { kRun, kHelp, kVersion, kUsageError };

  Action action = Action::kRun;
  std::string error;              // kUsageError: what is wrong, one line
  std::vector<std::string> urls;  // the first one names the file; the others are mirrors
  std::string out;
  uint64_t size = 0;
  bool sizeGiven = false;
  std::string sizeFrom = "--size";  // what gave the size: --size, or the --blocks list
  std::string md5;                  // lower case, checked to be 32 hex digits
  std::string sha256;               // lower case, checked to be 64 hex digits
  std::string blocksFile;           // a block list (lmxq-publish's FILE.blocks); "" for none
  std::string ips;
  std::string cdnHost;
  uint64_t cdnMinSpeed = 0;
  bool verbose = false;
  bool quiet = false;
  bool force = false;
  int retries = -1;               // transport retries per source; -1: the engine's own
  uint32_t connectTimeoutMs = 0;  // 0: the engine's own
  uint32_t maxTimeMs = 0;         // 0: no limit
  std::vector<std::string> headers;
  std::string userAgent;
  uint64_t limitRate = 0;  // bytes per second for the whole download; 0: no limit
  size_t maxSources = 0;   // 0: every source given

  static GetOptions Parse(int argc, char** argv);
  // Empty when the URL is one lmxq-get can fetch; otherwise why not ("unsupported scheme ftp").
  static std::string CheckUrl(const std::string& url);
  // Empty when --out can receive the file; otherwise why not, with the errno in `error`.
  static std::string CheckOut(const std::string& out, int& error);
  // The last segment of the URL's path, decoded, as curl -O and wget name the file;
  // empty when it names no usable file ("", ".", "..", a "/" or a control character
  // such as a line feed or an escape after decoding).
  static std::string NameFromUrl(const std::string& url);
  // "8M" → 8388608: a number of bytes with an optional K, M or G (binary) suffix.
  static bool ParseRate(const std::string& text, uint64_t& bytesPerSecond);
  // The request settings the engine's sources take over (headers, user agent,
  // time-outs, retries, rate), as the JSON text handed to the task; empty when none.
  std::string TransferJson() const;
  static std::string HelpText();
};
