// ErrorLog: records built under the lock; the identity comes from SystemInfo.
#include "commonlib/util/ErrorLog.h"

#include <cstdarg>
#include <ctime>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SystemInfo.h"

// Keeps one process-wide, in-memory list of JSON error records. Init creates the list and captures
// the machine's identity once, ReportError appends to it, Records hands out a copy and Release
// drops it. A null list marks the inert state, and all members are read and written under the one
// lock.
ErrorLog& ErrorLog::Instance() {
  static ErrorLog instance;
  return instance;
}

void ErrorLog::Init(const std::string& uploadUrl, const std::string& version, const std::string& productId) {
  std::lock_guard<std::mutex> lock(lock_);
  // A fresh array, so a repeated Init discards what was collected before.
  records_ = std::make_unique<Json::Value>(Json::arrayValue);
  uploadUrl_ = uploadUrl;
  version_ = version;
  productId_ = productId;
  osText_ = GetOSName() + OSBitnessSuffix();
  macText_ = GetMacAddress();
  localIp_ = GetLocalIp();
}

void ErrorLog::Release() {
  std::lock_guard<std::mutex> lock(lock_);
  records_.reset();
  uploadUrl_.clear();
}

Json::Value ErrorLog::Records() {
  std::lock_guard<std::mutex> lock(lock_);
  return records_ ? *records_ : Json::Value();
}

void ErrorLog::ReportError(int level, int source, int type, int code, const char* format, ...) {
  {
    // A brief first look that spares the formatting work while the log is inert.
    std::lock_guard<std::mutex> lock(lock_);
    if (uploadUrl_.empty() || !records_) return;
  }
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(lock_);
  // The lock was free during formatting, so Release may have dropped the list since the first
  // check.
  if (!records_) return;
  Json::Value record(Json::objectValue);
  record["upload_platform"] = "PC";
  record["v_version"] = WideToUtf8(version_);
  record["uid"] = UIntToString(userId_);
  record["uname"] = WideToUtf8(userName_);
  record["upload_system"] = WideToUtf8(osText_);
  record["upload_memory"] = WideToUtf8(memoryText_);
  record["upload_cpu"] = WideToUtf8(cpuText_);
  record["upload_mac"] = WideToUtf8(macText_);
  record["upload_ip"] = localIp_;
  record["v_upload_time"] = WideToUtf8(FormatTime(time(nullptr)));
  record["product_id"] = WideToUtf8(productId_);
  record["error_level"] = IntToString(level);
  record["error_src"] = IntToString(source);
  record["error_type"] = IntToString(type);
  record["error_code"] = IntToString(code);
  record["error_content"] = WideToUtf8(message);
  records_->append(record);
}
