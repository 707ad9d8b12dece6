// CCurlHttp: header parsing, body writing and request-body reading on the worker thread.
#include "commonlib/http/CurlHttp.h"

#include <algorithm>
#include <cerrno>

#include "commonlib/core/IBaseStream.h"
#include "commonlib/core/OBaseStream.h"
#include "commonlib/http/ContentRange.h"
#include "commonlib/http/RateLimit.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"

static constexpr const char* kLogModule = ".\\http\\CurlHttp";

namespace {

constexpr int kNoStatus = 700;

bool IsRedirect(int status) { return status >= 300 && status <= 399; }
// An interim answer (100 Continue, 103 Early Hints): the real status line follows, and
// until it is known a whole-file answer to a range request could not be told apart.
bool IsInterim(int status) { return status >= 100 && status <= 199; }
bool IsError(int status) { return status < 100 || status > 399; }
bool IsSuccess(int status) { return status >= 200 && status <= 299; }
bool IsStatusLine(const std::string& line) { return line.compare(0, 5, "HTTP/") == 0; }

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

CCurlHttp::CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener)
    : CCurlBase(workshop, listener), headers_(ProtoValue()) {}

CCurlHttp::~CCurlHttp() {
  CloseStreams();
  // libcurl may still point at the lists and the form until the handle is gone.
  ReleaseEasyHandle();
}

void CCurlHttp::SetOutputStream(std::unique_ptr<OBaseStream> stream) {
  std::lock_guard<std::mutex> lock(lock_);
  output_ = std::move(stream);
}

void CCurlHttp::SetInputStream(std::unique_ptr<IBaseStream> stream) {
  std::lock_guard<std::mutex> lock(lock_);
  input_ = std::move(stream);
}

void CCurlHttp::ResetForAttempt() {
  std::lock_guard<std::mutex> lock(lock_);
  uploadSize_ = 0;
  uploaded_ = 0;
  status_ = kNoStatus;
  headers_.clear();
  refused_ = false;
  overran_ = false;
  announcedBytes_ = UINT64_MAX;
  bodyBytes_ = 0;
  answerContentRange_.clear();
  answerContentEncoding_.clear();
  form_.reset();
}

void CCurlHttp::SetExpectedRange(uint64_t first, uint64_t last, uint64_t total, uint64_t largestTotal) {
  expectsRange_ = true;
  expectedFirst_ = first;
  expectedLast_ = last;
  expectedTotal_ = total;
  largestTotal_ = largestTotal;
}

void CCurlHttp::CheckAnswer(int status) {
  if (!IsSuccess(status)) return;
  const std::string encoding = ToLower(answerContentEncoding_);
  if (!encoding.empty() && encoding != "identity") {
    LMXQ_ERRO("CCurlHttp 应答带有内容编码 httpcode:%d Content-Encoding:%s", status, answerContentEncoding_.c_str());
    refused_ = true;
    std::lock_guard<std::mutex> lock(lock_);
    if (output_) output_->Reset();
    return;
  }
  if (!rangeRequest_ || !expectsRange_) return;
  const std::string& value = answerContentRange_;
  const std::optional<ContentRange> range = ContentRange::Parse(value);
  const bool asked = expectedLast_ == UINT64_MAX
                         ? range && range->ReachesEnd(expectedFirst_, largestTotal_)
                         : range && range->Matches(expectedFirst_, expectedLast_, expectedTotal_);
  if (status == 206 && asked) {
    // Whatever the framing says, the body carries the named range and nothing more.
    announcedBytes_ = range->last - range->first + 1;
    return;
  }
  LMXQ_ERRO("CCurlHttp 范围请求的应答不符 httpcode:%d Content-Range:%s 请求:%llu-%llu/%llu", status, value.c_str(),
            static_cast<unsigned long long>(expectedFirst_), static_cast<unsigned long long>(expectedLast_),
            static_cast<unsigned long long>(expectedTotal_));
  refused_ = true;
  std::lock_guard<std::mutex> lock(lock_);
  if (output_) output_->Reset();
}

void CCurlHttp::SetConnectToList(curl_slist* list) { connectTo_.reset(list); }
void CCurlHttp::SetHeaderList(curl_slist* list) { headerList_.reset(list); }
void CCurlHttp::SetResolveList(curl_slist* list) { resolve_.reset(list); }
void CCurlHttp::SetForm(curl_mime* form) { form_.reset(form); }

ProtoValue CCurlHttp::Headers() const {
  std::lock_guard<std::mutex> lock(lock_);
  return headers_;
}

std::string CCurlHttp::PrimaryAddress() const {
  std::lock_guard<std::mutex> lock(lock_);
  return primaryAddress_;
}

std::string CCurlHttp::EffectiveUrl() const {
  std::lock_guard<std::mutex> lock(lock_);
  return effectiveUrl_;
}

void CCurlHttp::CloseStreams() {
  std::lock_guard<std::mutex> lock(lock_);
  if (output_) output_->Close();
  if (input_) input_->Close();
}

void CCurlHttp::RefreshStatus() {
  long code = kNoStatus;
  CURLcode rc = CURLE_FAILED_INIT;
  if (CURL* easy = EasyHandle()) {
    rc = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    char* ip = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) {
      std::lock_guard<std::mutex> lock(lock_);
      primaryAddress_ = ip;
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
      std::lock_guard<std::mutex> lock(lock_);
      effectiveUrl_ = url;
    }
  }
  int status = static_cast<int>(code);
  status_ = status;
  if (rc != CURLE_OK || IsError(status)) {
    LMXQ_ERRO("CCurlHttp::OnRecieveHeader HTTP error code:%d httpcode:%d ", static_cast<int>(rc), status);
  }
  if (status == 200 && rangeRequest_) {
    LMXQ_INFO("httpcode==200 不支持断点续传，清空文件");
    std::lock_guard<std::mutex> lock(lock_);
    if (output_) output_->Reset();
  }
}

size_t CCurlHttp::OnRecieveHeader(const char* data, size_t length) {
  int status = Status();
  if (status == kNoStatus || IsRedirect(status) || IsInterim(status)) {
    RefreshStatus();
    status = Status();
  }
  if (IsError(status)) {
    PostHeaders(CRefPtr<CCurlBase>(this), status, ProtoValue());
    return length;
  }
  std::string line(data, length);
  if (line == "\r\n" || line == "\n") {
    CheckAnswer(status);
    PostHeaders(CRefPtr<CCurlBase>(this), status, Headers());
    return length;
  }
  // The map keeps the headers of every answer of the transfer; the range check looks
  // at this answer's own Content-Range only.
  if (IsStatusLine(line)) {
    answerContentRange_.clear();
    answerContentEncoding_.clear();
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (ToLower(name) == "content-range") answerContentRange_ = value;
    if (ToLower(name) == "content-encoding") answerContentEncoding_ = value;
    std::lock_guard<std::mutex> lock(lock_);
    headers_[name] = ProtoValue(value);
  }
  return length;
}

size_t CCurlHttp::OnRecieveBody(const char* data, size_t length) {
  int status = Status();
  if (IsError(status)) {
    std::string head(data, std::min<size_t>(length, 1000));
    LMXQ_ERRO("CCurlHttp::OnRecieveBody HTTP error  httpcode:%d %s", status, head.c_str());
    return 0;
  }
  // A redirect the owner follows itself: its body is no byte of the resource.
  if (IsRedirect(status)) return length;
  // Refused before anything is written: the server ignored the range and sends the
  // whole file, whose bytes would otherwise land at the block's offset.
  if ((status == 200 && rangeRequest_) || IsAnswerRefused()) {
    LMXQ_ERRO("CCurlHttp::OnRecieveBody 范围请求得到httpcode:%d，不写入", status);
    return 0;
  }
  // A body that runs past the range its answer named (no length, or chunked) is cut
  // there: bytes the answer did not announce are not the file's.
  const uint64_t room = announcedBytes_ - std::min(bodyBytes_, announcedBytes_);
  const size_t take = static_cast<size_t>(std::min<uint64_t>(length, room));
  if (take < length) {
    LMXQ_ERRO("CCurlHttp::OnRecieveBody 应答超出其Content-Range 已收:%llu 声明:%llu",
              static_cast<unsigned long long>(bodyBytes_ + length), static_cast<unsigned long long>(announcedBytes_));
    overran_.store(true, std::memory_order_release);
  }
  int r = 0;
  int error = 0;
  if (take != 0) {
    std::lock_guard<std::mutex> lock(lock_);
    // The owner may have let go between the callback's check and here.
    if (!IsActive() || !output_) return 0;
    r = output_->Write(data, take);
    if (r < 0) error = static_cast<int>(output_->GetErrorCode());
  }
  if (r < 0) {
    LMXQ_ERRO("CCurlHttp::OnRecieveBody  Write file error %d", error);
    return 0;
  }
  bodyBytes_ += static_cast<uint64_t>(r);
  if (take < length) return static_cast<size_t>(r);  // short: libcurl ends the transfer
  // Outside the lock: the owner may close the streams while this transfer waits.
  if (rateLimit_) rateLimit_->Take(static_cast<uint64_t>(r));
  return static_cast<size_t>(r);
}

size_t CCurlHttp::OnSendBody(char* buffer, size_t length) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!input_ || uploadSize_ == 0 || uploaded_ >= uploadSize_) return 0;
  if (!IsActive()) return CURL_READFUNC_ABORT;
  size_t want = static_cast<size_t>(std::min<uint64_t>(length, uploadSize_ - uploaded_));
  int r = input_->Read(buffer, want);
  if (r >= 0) {
    uploaded_ += static_cast<uint64_t>(r);
    return static_cast<size_t>(r);
  }
  LMXQ_ERRO("CCurlHttp::OnSendBody  Read file error %d", errno);
  return 0;
}
