// RunResult: how one run of lmxq-get ended — its exit code, the engine's error pair for
// the last line ("et=<et> ec=<ec>") and, on a failure, the reason in one line. main
// prints it once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "GetExitCode.h"

struct RunResult {
  int exitCode = kGetExitOk;
  int32_t et = 0;
  int32_t ec = 0;
  std::string reason;  // "" on success

  static RunResult Ok() { return {}; }
  static RunResult Failure(int exitCode, std::string reason, int32_t et, int32_t ec) {
    return {exitCode, et, ec, std::move(reason)};
  }
  // A run a signal stopped: it exits with 128 + the signal's number.
  static RunResult Interrupted(int signalNumber, std::string reason) {
    return {128 + signalNumber, 3, 128 + signalNumber, std::move(reason)};
  }
  bool Succeeded() const { return exitCode == kGetExitOk; }
};
