// Debug-output sink: standard error, one write per line so lines never interleave.
#include "commonlib/log/TraceLogger.h"

#include <unistd.h>

#include <cstdlib>

// Passes each line to standard error, unless LMXQ_QUIET holds a non-empty value that does not
// start with '0', and then to the observer. The observer runs under the logger's lock and
// observerLock_, neither of them recursive, so it must not log through TraceLogger or call
// SetObserver.
TraceLogger::TraceLogger() {
  const char* quiet = std::getenv("LMXQ_QUIET");
  if (quiet && *quiet && *quiet != '0') echo_ = false;
}

void TraceLogger::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> guard(observerLock_);
  observer_ = std::move(observer);
}

void TraceLogger::Write(const std::string& line) {
  if (echo_) {
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
  std::lock_guard<std::mutex> guard(observerLock_);
  if (observer_) observer_(line);
}

bool TraceLogger::IsEnabled() const { return HasOptions() && enabled_; }
