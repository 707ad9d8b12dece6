// DownloadLog: records, the signed form and the one upload in flight.
#include "downloader/logger/DownloadLog.h"

#include <json/reader.h>
#include <json/writer.h>

#include <ctime>

#include "commonlib/http/HttpCommand.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/SystemInfo.h"

// Turns each report into a JSON record and posts the pending ones, signed, to the configured
// address. Init has to come first, since AddRecord ignores reports without a URL and a record
// array. AddRecord builds a record and tries Upload, which serialises the array, signs that text
// and posts it. While busy_ is set, records pile up; OnUploadDone only clears the flag, so they
// leave with the next AddRecord or Upload call. lock_ guards this shared state.
static constexpr const char* kLogModule = ".\\logger\\DownloadLog";

DownloadLog& DownloadLog::Instance() {
  static DownloadLog instance;
  return instance;
}

DownloadLog::DownloadLog() = default;
DownloadLog::~DownloadLog() = default;

bool DownloadLog::Init(const std::string& url, const std::string& version, const std::string& productId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Starts as a JSON null, which the first append turns into an array.
  records_ = std::make_unique<Json::Value>();
  command_ = std::make_unique<CHttpCommand>();
  uploadUrl_ = url;
  version_ = version;
  productId_ = productId;
  osText_ = GetOSName() + OSBitnessSuffix();
  macText_ = GetMacAddress();
  localIp_ = GetLocalIp();
  signingKey_ = platform::Settings::Current().SigningKey();
  busy_ = false;
  IDownloadRecordUploader::SetCurrent(this);
  return true;
}

void DownloadLog::Release() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Unregisters only itself, so another uploader set since then stays in place.
  if (IDownloadRecordUploader::Current() == this) IDownloadRecordUploader::SetCurrent(nullptr);
  records_.reset();
  command_.reset();
  busy_ = false;
}

size_t DownloadLog::PendingCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Gives 0 before Init, after Release and while the value is still null.
  return records_ && records_->isArray() ? records_->size() : 0;
}

std::string DownloadLog::Sign(const std::string& key, const std::string& data) {
  MD5 digest;
  digest.update(key.data(), key.size());
  digest.update(data.data(), data.size());
  digest.finalize();
  return digest.hex_digest();
}

Json::Value DownloadLog::BuildRecord(const ProtoValue& info) const {
  Json::Value record;
  std::string text;
  if (ToJson(info, text)) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string utf8 = WideToUtf8(text);
    std::string errors;
    // A failed parse can leave part of a value behind, so the record is reset.
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &record, &errors)) record = Json::Value();
  }
  // Only an object can take the members below; anything else starts afresh.
  if (!record.isObject()) record = Json::Value(Json::objectValue);
  // Set after parsing, so these members replace any of the same name in the report.
  record["upload_platform"] = "PC";
  record["product_id"] = WideToUtf8(productId_);
  record["login_ip"] = localIp_;
  record["mac"] = WideToUtf8(macText_);
  record["os"] = WideToUtf8(osText_);
  record["version"] = WideToUtf8(version_);
  record["id"] = userId_;
  record["ftime"] = WideToUtf8(FormatTime(time(nullptr)));
  return record;
}

void DownloadLog::AddRecord(const ProtoValue& info) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (uploadUrl_.empty() || !records_) return;
  records_->append(BuildRecord(info));
  // Upload may decline because a post is in flight; the record then stays in the array.
  Upload();
}

bool DownloadLog::Upload() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!command_ || busy_) return false;
  if (!records_ || records_->isNull() || records_->empty()) return false;
  Json::StyledWriter writer;
  // The signature covers this exact text, so the same string must be signed and sent; writing it
  // again in another style would not match.
  std::string data = writer.write(*records_);
  if (!data.empty()) {
    std::string sign = WideToAnsi(Sign(signingKey_, data));
    command_->SetFormFields({{"sign", sign}, {"data", data}});
    // The flag is set only when the post was started, as otherwise no completion would come to
    // clear it.
    if (command_->Post(uploadUrl_, "", &DownloadLog::OnUploadDone)) busy_ = true;
    LMXQ_INFO("发送网络日志统计 url:%s data:%s sign:%s", uploadUrl_.c_str(), Utf8ToWide(data).c_str(), sign.c_str());
  }
  // The batch is dropped whatever Post returned, so a record goes into one attempt and true does
  // not mean it was delivered.
  records_->clear();
  return true;
}

void DownloadLog::OnUploadDone(void* /*context*/, const std::string& responseBody, int et, int ec) {
  LMXQ_INFO("下载日志统计上传结果 %d:%d %s", et, ec, Utf8ToWide(responseBody).c_str());
  DownloadLog& log = Instance();
  // Takes the lock Upload holds, so the flag cannot change halfway through an upload's start on
  // another thread.
  std::lock_guard<std::recursive_mutex> lock(log.lock_);
  log.busy_ = false;
}
