// ProgressLine: how lmxq-get shows a download. On a terminal one status line redrawn in
// place (percentage, bytes, speed, time left, sources) and a summary at the end; into a
// file or pipe the key=value lines scripts read, one a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CProgressLine {
 public:
  CProgressLine(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  // A resume record was found with `completed` of `total` bytes already there.
  void Resuming(uint64_t completed, uint64_t total);
  // One engine report; `sources` is the number of sources in use.
  void Update(uint64_t total, uint64_t completed, uint32_t speed, size_t sources);
  // The download ended well: size, time, average speed, sources.
  void Summary(uint64_t size, uint64_t downloaded, double seconds, size_t sources);
  // Ends a line drawn in place so that the next output starts on a line of its own.
  void Break();

  // The status line for a report (without the carriage return and the erase).
  static std::string StatusText(uint64_t total, uint64_t completed, uint32_t speed, size_t sources);
  // "1:05:09", "4:07" or "0:09"; "-:--" when unknown.
  static std::string Duration(uint64_t seconds);

 private:
  FILE* out_;
  bool terminal_;
  bool drawn_ = false;
};
