// PlainDownload: a file from a server that does not serve byte ranges (it ignores the
// Range header, or sends no length, or a chunked body), fetched as one plain GET from
// the start into FILE.lmdt under the download's lock and moved over FILE when complete.
// Nothing of an earlier run can be reused, so such a run always starts over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "SourceProbe.h"

class CProgressLine;

struct PlainOutcome {
  int exitCode = 0;    // GetExitCode
  std::string reason;  // one line when it failed
  int32_t et = 0;
  int32_t ec = 0;
  bool interrupted = false;  // by a signal (its number in the run's signal flag)
  uint64_t bytes = 0;
};

class CPlainDownload {
 public:
  // `stop` is read while the body arrives: not 0 ends the transfer.
  CPlainDownload(std::string url, ProbeSettings settings, uint64_t limitRate, const std::atomic<int>& stop)
      : url_(std::move(url)), settings_(std::move(settings)), limitRate_(limitRate), stop_(stop) {}

  // `size`: the expected size (0: unknown). The time-out of `settings` bounds the run.
  PlainOutcome Run(const std::string& out, uint64_t size, CProgressLine& progress) const;

 private:
  std::string url_;
  ProbeSettings settings_;
  uint64_t limitRate_;
  const std::atomic<int>& stop_;
};
