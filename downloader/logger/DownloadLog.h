// DownloadLog: sends the report of every finished download to the log server. Each
// report becomes a JSON record with the machine's identity; pending records go out as
// a signed multipart form ("sign" = MD5 of the signing key followed by the data,
// "data" = the records as a styled JSON array). One upload at a time; its result is
// only logged. The signing key comes from the settings and is never logged.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "downloader/logger/IDownloadRecordUploader.h"

class CHttpCommand;

// While initialised it is the engine's record uploader (IDownloadRecordUploader).
class DownloadLog : public IDownloadRecordUploader {
 public:
  static DownloadLog& Instance();

  // Main thread, after InitHttpLayer: starts collecting records for `url`.
  bool Init(const std::string& url, const std::string& version, const std::string& productId);
  // A task's report information value (called when a download ends). Ignored before
  // Init; otherwise appended and an upload is tried.
  void AddRecord(const ProtoValue& info) override;
  // Sends the pending records unless an upload is in flight. False when nothing was
  // sent for that reason or because nothing is pending.
  bool Upload();
  // The upload command's completion (main thread): logs the result.
  static void OnUploadDone(void* context, const std::string& responseBody, int et, int ec);
  // Main thread, at shutdown: drops pending records and the command.
  void Release();

  // MD5 of `key` followed by `data`, 32 lower-case hex digits.
  static std::string Sign(const std::string& key, const std::string& data);

  bool IsBusy() const { return busy_; }
  size_t PendingCount();

 private:
  DownloadLog();
  ~DownloadLog() override;

  Json::Value BuildRecord(const ProtoValue& info) const;

  std::unique_ptr<Json::Value> records_;
  std::unique_ptr<CHttpCommand> command_;
  std::string uploadUrl_;
  std::string version_;
  std::string productId_;
  std::string osText_;
  std::string macText_;
  std::string localIp_;
  int32_t userId_ = 0;
  std::string signingKey_;
  bool busy_ = false;
  // AddRecord holds it while it calls Upload.
  std::recursive_mutex lock_;
};
