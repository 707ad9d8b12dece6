// ProgressLine: how lmxq-get shows a download. On a terminal one status line redrawn in
// place (percentage, bytes, speed, time left, sources), cut to the terminal's width by
// dropping fields from the right, and a summary at the end; into a file or pipe the
// key=value lines scripts read, one a second. Quiet: none of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CProgressLine {
 public:
  enum class Mode { kTerminal, kLines, kQuiet };
  // `width`: the terminal's columns (0: unknown, nothing is cut).
  CProgressLine(FILE* out, Mode mode, size_t width = 0) : out_(out), mode_(mode), width_(width) {}

  // The terminal has `width` columns now: the line is drawn again to fit.
  void Resize(size_t width);
  // One line of news ("already complete: ..."); nothing when quiet.
  void Note(const std::string& line);

  // A resume record was found with `completed` of `total` bytes already there.
  void Resuming(uint64_t completed, uint64_t total);
  // One engine report; `sources` is the number of sources in use.
  void Update(uint64_t total, uint64_t completed, uint32_t speed, size_t sources);
  // The download ended well: size, time, average speed, sources.
  void Summary(uint64_t size, uint64_t downloaded, double seconds, size_t sources);
  // Ends a line drawn in place so that the next output starts on a line of its own.
  void Break();

  // The status line for a report (without the carriage return and the erase), shorter
  // than `width` columns when it is above 0: fields are dropped from the right, and a
  // first field wider than that is cut.
  static std::string StatusText(uint64_t total, uint64_t completed, uint32_t speed, size_t sources, size_t width = 0);
  // The columns of the terminal at `fd`; 0 when it is none or does not say.
  static size_t TerminalWidth(int fd);
  // "1:05:09", "4:07" or "0:09"; "-:--" when unknown.
  static std::string Duration(uint64_t seconds);

 private:
  void Draw();

  FILE* out_;
  Mode mode_;
  size_t width_;
  bool drawn_ = false;
  // The last report, drawn again on a resize.
  uint64_t total_ = 0, completed_ = 0;
  uint32_t speed_ = 0;
  size_t sources_ = 0;
};
