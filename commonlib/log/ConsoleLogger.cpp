// Console sink: standard output.
#include "commonlib/log/ConsoleLogger.h"

#include <unistd.h>

// Makes a single write to standard output and ignores its result.
void ConsoleLogger::Write(const std::string& line) {
  ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  (void)ignored;
}
