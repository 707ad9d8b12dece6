// Collects the program's log lines while it lives (through TraceLogger's observer),
// from any thread, so tests can assert on what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commonlib/log/TraceLogger.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    TraceLogger::Instance().SetObserver([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { TraceLogger::Instance().SetObserver({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, oldest first.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // How many lines contain `text`.
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
