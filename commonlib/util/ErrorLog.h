// ErrorLog: the record of failing HTTP commands. Stays inert unless initialised:
// ReportError then does nothing. Nothing in this program initialises it and it has
// no upload step; an initialised log only collects records.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ErrorLog {
 public:
  static ErrorLog& Instance();

  // Makes the log collect records with this identity.
  void Init(const std::string& uploadUrl, const std::string& version, const std::string& productId);
  // Back to the inert state; collected records are dropped.
  void Release();

  // Appends one record (every value a string) when initialised; otherwise nothing.
  void ReportError(int level, int source, int type, int code, const char* format, ...)
      __attribute__((format(printf, 6, 7)));

  // A copy of the collected records (null while inert).
  Json::Value Records();

 private:
  ErrorLog() = default;

  std::unique_ptr<Json::Value> records_;
  std::string uploadUrl_;
  std::string version_;
  std::string productId_;
  std::string osText_;
  std::string memoryText_;
  std::string cpuText_;
  std::string macText_;
  std::string localIp_;
  std::string userName_;
  uint32_t userId_ = 0;
  std::mutex lock_;
};
