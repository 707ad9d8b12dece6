// BaseLogger: composes one bracketed log line and hands it to a sink.
// Line: "[LEVL]" "[date time][tick:N]" "[pid:N]" "[tid:N]" "[file:line]" message "\r\n".
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/log/LogOptions.h"

class BaseLogger {
 public:
  BaseLogger();
  virtual ~BaseLogger();
  BaseLogger(const BaseLogger&) = delete;
  BaseLogger& operator=(const BaseLogger&) = delete;

  // Composes a line from a printf-style format without source position and writes it.
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Same, with the source position "[file:line]".
  void LogAt(int level, int line, const char* file, const char* format, ...) __attribute__((format(printf, 5, 6)));
  // Level 0 / level 2 lines whose message is `text` itself, never read as a format.
  void Info(const std::string& text);
  void Error(const std::string& text);

  void SetOptions(std::unique_ptr<LogOptions> options);

  // Composes the line exactly as Log/LogAt would (file may be null), without writing it.
  std::string Compose(int level, int line, const char* file, const char* format, va_list args) const;

 protected:
  virtual void Write(const std::string& line) = 0;
  virtual bool IsEnabled() const = 0;
  bool HasOptions() const { return options_ != nullptr; }
  // The lock every line is composed and written under; sinks take it to change their target.
  std::mutex& SinkLock() const { return lock_; }

 private:
  void LogV(int level, int line, const char* file, const char* format, va_list args);

  std::unique_ptr<LogOptions> options_;
  mutable std::mutex lock_;
};
