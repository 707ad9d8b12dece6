// CHttpBase: per-attempt configuration of the transfer and the request's life cycle.
#include "commonlib/http/HttpBase.h"

#include "commonlib/base/TickCount.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Settings.h"

// Keeps one request's settings across attempts and turns them into libcurl options for each
// attempt. Start runs Prepare, which resets the transfer's easy handle and applies the URL,
// limits, range or body, and then queues the transfer for the worker thread. Outcomes are gathered
// as codes in result_, which ClassifyResult reduces to one packed error. Stop leaves the manager
// first, then asks the worker for removal and drops the transfer.
static constexpr const char* kLogModule = ".\\http\\HttpBase";

namespace {

constexpr int kMethodPost = 2;
constexpr uint32_t kRetryWaitMs = 500;
constexpr const char* kUserAgent = "HTTP-LMXQ-1.0";

curl_slist* ToSlist(const std::vector<std::string>& entries) {
  curl_slist* list = nullptr;
  for (const auto& e : entries) {
    curl_slist* next = curl_slist_append(list, e.c_str());
    if (!next) break;
    list = next;
  }
  return list;
}

// A missing entry or a non-integer code reads as 0, so callers can treat 0 as "no error of this
// type".
int64_t CodeOf(const ProtoValue& result, const char* name) {
  if (!result.contains(name)) return 0;
  const ProtoValue& entry = result[name];
  if (!entry.contains("code") || entry["code"].type() != ProtoValue::TYPE_INTEGER) return 0;
  return entry["code"].integer();
}

}  // namespace

CHttpBase::CHttpBase(CCurlWorkshop* workshop, CHttpMgr* manager) : manager_(manager), workshop_(workshop) {}

CHttpBase::~CHttpBase() { CHttpBase::Stop(); }

std::string CHttpBase::GetUrl() const { return url_; }

void CHttpBase::SetIp(const std::string& ip, uint16_t port) {
  connectTo_.clear();
  if (ip.empty()) return;
  LMXQ_INFO("设置ip%s--%s:%u", url_.c_str(), ip.c_str(), static_cast<unsigned>(port));
  // The two empty leading fields are host and port, which CURLOPT_CONNECT_TO takes as matching
  // any. The entry reaches libcurl at the next Prepare.
  connectTo_.push_back("::" + ip + ":" + std::to_string(port));
}

bool CHttpBase::IsRetryDue() const {
  // Unsigned subtraction survives the tick counter's wrap: a mark at 0xFFFFFF00 read at 0x00000100
  // gives 0x200, that is 512 ms, which is due.
  uint32_t elapsed = platform::TickCount() - retryTick_;
  // 32-bit tick arithmetic: a tick "before" the mark shows up as a huge elapsed value.
  return elapsed > kRetryWaitMs && elapsed < 0x80000000u;
}

void CHttpBase::MarkForRetry() {
  retryMarked_ = true;
  retryTick_ = platform::TickCount();
}

std::string CHttpBase::RangeText(uint64_t start, uint64_t end) {
  // An end of 0 means "open" only with a non-zero start: (100, 0) gives "100-" and (0, 99) gives
  // "0-99", while the default (0, 0) gives no range at all.
  if (end == UINT64_MAX || (start != 0 && end == 0)) return std::to_string(start) + "-";
  if (end > start) return std::to_string(start) + "-" + std::to_string(end);
  return std::string();
}

bool CHttpBase::Prepare() {
  if (!transfer_) return false;
  CCurlHttp& t = *transfer_;
  if (!t.CreateOrResetEasyHandle()) return false;
  t.ResetForAttempt();
  CURL* easy = t.EasyHandle();
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlBase::ReadCallback);
  CCurlBase* self = &t;
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, self);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, self);
  curl_easy_setopt(easy, CURLOPT_READDATA, self);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
  // The bytes of the resource itself: libcurl decodes nothing, and an encoded answer is
  // refused (CCurlHttp::CheckAnswer).
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
  // libcurl copies string options but keeps only the pointer of a list, so the transfer must own
  // each list for as long as the handle may use it.
  t.SetHeaderList(headers);
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Certificates and host names are always checked; no setting turns this off.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);

  const platform::Settings& settings = platform::Settings::Current();
  std::string caBundle = settings.CaBundle();
  if (!caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
  std::vector<std::string> resolve = settings.Resolve();
  if (!resolve.empty()) {
    curl_slist* list = ToSlist(resolve);
    t.SetResolveList(list);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, list);
  }

  if (method_ == kMethodPost) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (t.HasInputStream()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postSize_));
      t.SetUploadSize(postSize_);
    } else if (formFields_.empty()) {
      // With no stream and no form the size must be set to 0; otherwise libcurl would try to read
      // a body of unknown length through the read callback.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  } else {
    std::string range = RangeText(rangeStart_, rangeEnd_);
    if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }

  if (!connectTo_.empty()) {
    curl_slist* list = ToSlist(connectTo_);
    t.SetConnectToList(list);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, list);
  }
  if (!formFields_.empty()) {
    curl_mime* form = curl_mime_init(easy);
    for (const auto& [name, value] : formFields_) {
      curl_mimepart* part = curl_mime_addpart(form);
      curl_mime_name(part, name.c_str());
      // The explicit size lets values contain zero bytes, and libcurl copies the data, so
      // formFields_ may be cleared while the transfer runs.
      curl_mime_data(part, value.data(), value.size());
    }
    t.SetForm(form);
    // This option selects POST by itself, whatever method_ says.
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
  }
  return true;
}

int64_t CHttpBase::Start() {
  if (started_) return http::PackError(http::kUser, http::kCannotStart);
  // Counted before Prepare, so an attempt that fails to get a handle counts too.
  ++attempts_;
  started_ = true;
  if (!Prepare()) {
    // Without an easy handle the worker could never end this attempt.
    started_ = false;
    return http::PackError(http::kCurl, CURLE_FAILED_INIT);
  }
  if (transfer_ && workshop_) workshop_->AddRequest(CRefPtr<CCurlBase>(transfer_));
  return http::PackError(0, 0);
}

bool CHttpBase::Stop() {
  formFields_.clear();
  bool wasStarted = started_;
  // The manager must still see the request as started, or its running slot would
  // never be given back and the stack would stop admitting requests.
  if (manager_ && manager_->Remove(this)) manager_ = nullptr;
  started_ = false;
  if (wasStarted) {
    // Must come before ReleaseTransfer, which empties transfer_. The queue holds its own
    // reference, so the object outlives this request until the worker has let go of it.
    if (transfer_ && workshop_) workshop_->RemoveRequest(CRefPtr<CCurlBase>(transfer_));
    activityTick_ = 0;
  }
  ReleaseTransfer();
  return true;
}

void CHttpBase::ReleaseTransfer() {
  if (!transfer_) return;
  // The worker also sweeps inactive transfers out in SyncQueues, so a dropped one ends even
  // without a RemoveRequest.
  transfer_->SetActive(false);
  transfer_->CloseStreams();
  // Notifications of a dropped transfer are of no interest to anyone any more.
  transfer_->SetListener(nullptr);
  transfer_.reset();
}

void CHttpBase::OnAdded() { activityTick_ = platform::TickCount(); }

void CHttpBase::OnHeader(int status, const ProtoValue& headers) {
  if (status < 300 || status > 399) return;
  redirected_ = true;
  if (connectTo_.empty()) return;
  // A redirect may lead to another host; the pinned address must not follow it.
  connectTo_.clear();
  LMXQ_INFO("取消指定ip");
}

void CHttpBase::AddFormField(const std::string& name, const std::string& value) {
  formFields_.emplace_back(name, value);
}

void CHttpBase::SetResultCode(int et, int code) {
  // Each error type has its own entry: a later code replaces one of the same type and leaves the
  // others for ClassifyResult to rank.
  result_[http::ErrorTypeName(et)]["code"] = ProtoValue(static_cast<int64_t>(code));
}

int64_t CHttpBase::ClassifyResult() const {
  if (int64_t c = CodeOf(result_, "sys")) return http::PackError(http::kSys, static_cast<int32_t>(c));
  if (int64_t c = CodeOf(result_, "user")) return http::PackError(http::kUser, static_cast<int32_t>(c));
  if (result_.contains("http")) {
    int64_t c = CodeOf(result_, "http");
    // The HTTP entry counts once present, even with code 0. A 404 therefore wins over any curl
    // code, while a 206 with curl code 18 falls through and is reported as curl 18.
    if (c < 100 || c >= 400) return http::PackError(http::kHttp, static_cast<int32_t>(c));
  }
  if (int64_t c = CodeOf(result_, "curl")) return http::PackError(http::kCurl, static_cast<int32_t>(c));
  return http::PackError(0, 0);
}
