// GetOptions: lmxq-get's command line — parsing, the help and version texts, and the
// checks of the URL and of --out that must fail before any network work.
#pragma once

#include <cstdint>
#include <string>

struct GetOptions {
  enum class Action { kRun, kHelp, kVersion, kUsageError };

  Action action = Action::kRun;
  std::string error;  // kUsageError: what is wrong, one line
  std::string url;
  std::string out;
  uint64_t size = 0;
  bool sizeGiven = false;
  std::string md5;
  std::string ips;
  std::string cdnHost;
  uint64_t cdnMinSpeed = 0;
  bool verbose = false;

  static GetOptions Parse(int argc, char** argv);
  // Empty when the URL is one lmxq-get can fetch; otherwise why not ("unsupported scheme ftp").
  static std::string CheckUrl(const std::string& url);
  // Empty when --out can receive the file; otherwise why not, with the errno in `error`.
  static std::string CheckOut(const std::string& out, int& error);
  static const char* HelpText();
};
