// ConsoleLogger: standard output, created switched off.
#pragma once

#include "commonlib/base/Singleton.h"
#include "commonlib/log/BaseLogger.h"

// Lines are dropped until SetEnabled(true) is called, and also while the options are null, because
// LogV asks IsEnabled before it composes anything.
class ConsoleLogger : public BaseLogger, public CSingleton<ConsoleLogger> {
 public:
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 protected:
  void Write(const std::string& line) override;
  bool IsEnabled() const override { return HasOptions() && enabled_; }

 private:
  friend class CSingleton<ConsoleLogger>;
  ConsoleLogger() = default;

  bool enabled_ = false;
};
