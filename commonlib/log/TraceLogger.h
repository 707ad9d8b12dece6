// TraceLogger: the active sink; every line goes to standard error.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "commonlib/base/Singleton.h"
#include "commonlib/log/BaseLogger.h"

class TraceLogger : public BaseLogger, public CSingleton<TraceLogger> {
 public:
  using Observer = std::function<void(const std::string& line)>;
  // Every written line is also handed to `observer` (tests read the log this way).
  // Pass an empty function to remove it.
  void SetObserver(Observer observer);
  // Whether lines also go to standard error (on by default).

 protected:
  void Write(const std::string& line) override;
  bool IsEnabled() const override;

 private:
  friend class CSingleton<TraceLogger>;
  TraceLogger();

  bool enabled_ = true;
  std::atomic<bool> echo_{true};
  std::mutex observerLock_;
  Observer observer_;
};
