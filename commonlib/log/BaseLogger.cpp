// Line composition shared by every logger.
#include "commonlib/log/BaseLogger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "commonlib/log/UrlRedaction.h"
#include "commonlib/base/TickCount.h"

namespace {

// Builds one log line and passes it to the sink a derived class supplies. Log and LogAt gather
// their variable arguments and both end in LogV, which takes the lock, asks IsEnabled, and then
// runs Compose and Write while still holding it. SetOptions takes the same lock, so the options
// cannot be swapped while LogV composes a line. A level other than 0, 1 or 2 has no text, and its
// line starts without a level bracket.
const char* LevelText(int level) {
  switch (level) {
    case 0:
      return "INFO";
    case 1:
      return "WARN";
    case 2:
      return "ERRO";
    default:
      return nullptr;
  }
}

// Formats twice. The first pass only measures, and does so on a copy because a va_list cannot be
// used again once vsnprintf has consumed it. The buffer has one byte more than the measured length
// for the terminating null, which the returned string leaves out. An empty result or a formatting
// error gives an empty string.
std::string FormatMessage(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

}  // namespace

BaseLogger::BaseLogger() : options_(std::make_unique<LogOptions>()) {}

BaseLogger::~BaseLogger() = default;

void BaseLogger::SetOptions(std::unique_ptr<LogOptions> options) {
  std::lock_guard<std::mutex> guard(lock_);
  options_ = std::move(options);
}

std::string BaseLogger::Compose(int level, int line, const char* file, const char* format, va_list args) const {
  std::string out;
  char buffer[64];
  if (const char* text = LevelText(level)) {
    std::snprintf(buffer, sizeof buffer, "[%4s]", text);
    out += buffer;
  }
  // SetOptions may have stored a null pointer; the defaults then apply, so Compose can be called
  // in that state too.
  const LogOptions options = options_ ? *options_ : LogOptions{};
  if (options.flags & LogOptions::kTime) {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "[%Y-%m-%d %H:%M:%S]", &local);
    std::snprintf(buffer, sizeof buffer, "%s[tick:%u]", when, platform::TickCount());
    out += buffer;
  }
  if (options.flags & LogOptions::kProcessId) {
    std::snprintf(buffer, sizeof buffer, "[pid:%d]", static_cast<int>(getpid()));
    out += buffer;
  }
  if (options.flags & LogOptions::kThreadId) {
    std::snprintf(buffer, sizeof buffer, "[tid:%d]", static_cast<int>(syscall(SYS_gettid)));
    out += buffer;
  }
  if (file) {
    char position[2048];
    std::snprintf(position, sizeof position, "[%s:%d]", file, line);
    out += position;
  }
  // A URL's user name and password never reach a log.
  out += StripUrlCredentials(FormatMessage(format, args));
  if (options.appendNewline) out += "\r\n";
  return out;
}

void BaseLogger::LogV(int level, int line, const char* file, const char* format, va_list args) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked under the lock and before composing, so a switched-off sink costs no formatting.
  if (!IsEnabled()) return;
  Write(Compose(level, line, file, format, args));
}

void BaseLogger::Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, 0, nullptr, format, args);
  va_end(args);
}

void BaseLogger::LogAt(int level, int line, const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, line, file, format, args);
  va_end(args);
}

void BaseLogger::Info(const std::string& text) { Log(0, "%s", text.c_str()); }

void BaseLogger::Error(const std::string& text) { Log(2, "%s", text.c_str()); }
