// FileLogger: writes lines to a log file once one is attached; discards them before.
#pragma once

#include <cstdio>
#include <string>

#include "commonlib/util/BaseLogger.h"
#include "commonlib/util/Singleton.h"

class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
 public:
  // Opens `path` for appending, creating its folder; false when it cannot be opened.
  bool Attach(const std::string& path);
  void Detach();
  ~FileLogger() override;

 protected:
  void Write(const std::string& line) override;
  bool IsEnabled() const override;

 private:
  friend class CSingleton<FileLogger>;
  FileLogger() = default;

  std::FILE* stream_ = nullptr;
};
