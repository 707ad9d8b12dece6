// FileLogger: writes lines to a log file once one is attached; discards them before.
// A file that grows past kRollBytes is renamed to "<path>.1" (replacing the older one)
// and a new file is started, so the log never takes more than twice that.
#pragma once

#include <cstdio>
#include <string>

#include "commonlib/base/Singleton.h"
#include "commonlib/log/BaseLogger.h"

class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
 public:
  static constexpr long kRollBytes = 4L * 1024 * 1024;

  // Opens `path` for appending, creating its folder; false when it cannot be opened, is
  // a symbolic link, or is not a regular file of this user.
  // Attach and Detach may run while other threads log.
  bool Attach(const std::string& path);
  void Detach();
  ~FileLogger() override;

 protected:
  void Write(const std::string& line) override;
  bool IsEnabled() const override;

 private:
  friend class CSingleton<FileLogger>;
  FileLogger() = default;

  void Roll();

  std::FILE* stream_ = nullptr;
  std::string path_;
  long size_ = 0;
};
