// CHttpCommand: the fallback ladder and the command stack.
#include "commonlib/http/HttpCommand.h"

#include <arpa/inet.h>

#include <memory>

#include "commonlib/base/TickCount.h"
#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/OBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ErrorLog.h"

// Carries one small HTTP exchange through a series of fallbacks and owns the curl worker and
// manager that commands share. Get and Post list a URL, Begin settles the order, and Submit gives
// the command to the manager, which calls Start and later Done. Done then submits again, moves on
// to the next URL or pinned address, starts a lookup that returns through OnDNSResult, or ends in
// Finish. GetUrl and Prepare derive the target from urls_, domainUrl_ and backups_, so editing
// those fields is what moves a command on.
static constexpr const char* kLogModule = ".\\http\\HttpCommand";

namespace {

constexpr int kMethodPost = 2;
constexpr int kSslVerifyFailed = 51;
constexpr int kCommandLimit = 10;

std::unique_ptr<CCurlWorkshop> g_workshop;
std::unique_ptr<CHttpMgr> g_manager;

// A log tag only: the low 32 bits of the address, so two objects can share one.
unsigned IdOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The ladder also moves on after an HTTP error status, which the lines about connections
// and DNS would otherwise pass off as a network failure.
std::string StatusNote(bool httpFailure, int status) {
  return httpFailure ? FormatA("（服务器已应答，HTTP状态 %d，非连接失败）", status) : std::string();
}

bool IsIPv4(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

void InitHttpLayer() {
  if (!g_workshop) {
    g_workshop = std::make_unique<CCurlWorkshop>();
    g_workshop->Init();
    g_workshop->StartThread();
  }
  if (!g_manager) g_manager = std::make_unique<CHttpMgr>(kCommandLimit);
}

void ShutdownHttpLayer() {
  if (g_workshop) {
    g_workshop->DestroyThread(-1);
    g_workshop->UnInit();
    g_workshop.reset();
  }
  if (g_manager) {
    // Must precede the reset: commands hold plain pointers to the manager, and DropAll nulls them
    // so that a command destroyed later does not reach a freed object.
    g_manager->DropAll();
    g_manager.reset();
  }
}

CCurlWorkshop* CommandCurlWorkshop() { return g_workshop.get(); }
CHttpMgr* CommandHttpMgr() { return g_manager.get(); }

CHttpCommand::CHttpCommand() : CHttpBase(g_workshop.get(), g_manager.get()) { SetIdleTimeout(kIdleTimeoutMs); }

CHttpCommand::~CHttpCommand() { Stop(); }

bool CHttpCommand::IsBusy() const {
  // between attempts a command is listed but not started
  return IsStarted() || (g_manager && g_manager->Contains(this));
}

bool CHttpCommand::Get(const std::string& url, HttpCommandCompletion completion, void* context) {
  if (IsBusy()) return false;
  // One or two characters count as no URL; if nothing else is listed, the call returns false and
  // leaves the command unchanged.
  if (url.size() > 2) urls_.push_back(url);
  if (urls_.empty()) return false;
  context_ = context;
  completion_ = completion;
  reportErrors_ = true;
  return Begin(url);
}

bool CHttpCommand::Post(const std::string& url, const std::string& body, HttpCommandCompletion completion) {
  if (IsBusy()) return false;
  if (url.size() > 2) urls_.push_back(url);
  if (urls_.empty()) return false;
  // Kept for the whole command, because Start builds a new input stream from it on every attempt.
  body_ = body;
  SetPostSize(body_.size());
  SetMethod(kMethodPost);
  context_ = nullptr;
  completion_ = completion;
  reportErrors_ = false;
  return Begin(url);
}

// domainUrl_ is taken after the reordering, so it is the first URL to be tried. It stays empty for
// a numeric host, which switches off both the lookup and the pinned addresses in Done.
bool CHttpCommand::Begin(const std::string& /*url*/) {
  PutHttpsFirst(urls_);
  domainUrl_ = GetUrl();
  if (IsNumericAddress(GetHostFromUrl(domainUrl_))) domainUrl_.clear();
  ipMode_ = false;
  return Submit();
}

// Add may call Start, and on failure Done, before it returns, so every field the attempt depends
// on must be set before this call. The result is emptied first so that an earlier attempt's code
// is not taken for this one's.
bool CHttpCommand::Submit() {
  Result() = ProtoValue();
  if (!g_manager) return false;
  g_manager->Add(this);
  return true;
}

// With urls_ empty and addresses left, the URL still names the original host; only the connection
// is pinned, by Prepare.
std::string CHttpCommand::GetUrl() const {
  if (!urls_.empty()) return urls_.front();
  if (!backups_.empty()) return domainUrl_;
  return "";
}

bool CHttpCommand::Prepare() {
  SetUrl(GetUrl());
  if (urls_.empty() && !domainUrl_.empty() && !backups_.empty()) {
    LMXQ_INFO("CHttpCommand setip %s %s", GetUrl().c_str(), backups_.front().c_str());
    SetIp(backups_.front(), static_cast<uint16_t>(GetPortFromUrl(domainUrl_)));
  } else {
    // Drops a pin that an earlier attempt may have left.
    SetIp("", 0);
  }
  ClearFormFields();
  for (const auto& [name, value] : form_) AddFormField(name, value);
  return CHttpBase::Prepare();
}

int64_t CHttpCommand::Start() {
  if (IsStarted()) return http::PackError(0, 0);
  ReleaseTransfer();
  output_ = nullptr;
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(Workshop(), Manager()));
  auto output = std::make_unique<OBufferStream>();
  output->SetLimit(bodyLimit_);
  // Taken before the move, which leaves the local pointer null and the transfer as owner.
  output_ = output.get();
  transfer->SetOutputStream(std::move(output));
  if (Method() == kMethodPost && !body_.empty())
    transfer->SetInputStream(std::make_unique<IBufferStream>(body_.data(), static_cast<uint32_t>(body_.size()), true));
  SetTransfer(transfer);
  return CHttpBase::Start();
}

// output_ is cleared here because the transfer owns the stream, so callers that need the body must
// copy it before stopping.
bool CHttpCommand::Stop() {
  dnsThread_.DestroyThread(100);
  output_ = nullptr;
  return CHttpBase::Stop();
}

void CHttpCommand::OnHeader(int status, const ProtoValue& headers) {
  CHttpBase::OnHeader(status, headers);
  // Headers count as activity, so the idle time is measured afresh from here.
  SetActivityTick(platform::TickCount());
  SetResultCode(http::kHttp, status);
}

std::string CHttpCommand::PrimaryAddress() const { return Transfer() ? Transfer()->PrimaryAddress() : ""; }

void CHttpCommand::PostCompletion(const std::string& body, int et, int ec) {
  if (completion_ != nullptr) PostToMainThread(completion_, context_, body, et, ec);
}

// A finished transfer arrives as (kCurl, code), success included as code 0, and ClassifyResult
// replaces that pair with the verdict. Failed starts and idle time-outs arrive with their own type
// and keep it.
void CHttpCommand::Done(int et, int ec) {
  if (et == http::kCurl) {
    SetResultCode(http::kCurl, ec);
    // The stream's own error says why it refused data, for example a body over bodyLimit_, so it
    // takes the place of curl's code.
    if (output_ != nullptr && output_->GetErrorType() != 0)
      SetResultCode(output_->GetErrorType(), output_->GetErrorCode());
    int64_t classified = ClassifyResult();
    et = http::ErrorTypeOf(classified);
    ec = http::ErrorCodeOf(classified);
    if (et == http::kCurl && ec == kSslVerifyFailed) LMXQ_INFO("ssl 验证失败:%s", GetUrl().c_str());
  } else if (et != 0) {
    // kept in the result so a later ClassifyResult still sees this failure
    SetResultCode(et, ec);
  }
  // Body and address are copied now because each path below may stop the command and lose them.
  std::string body = output_ != nullptr ? output_->ToString() : "";
  std::string ip = PrimaryAddress();
  // An HTTP error is not repeated on the same target but may move on: (kHttp, 404) skips the first
  // step below and can still reach the next URL.
  bool retryable = (et == http::kCurl && ec != 0) || (et == http::kUser && ec == http::kIdleTimeOut);
  bool httpFailure = et == http::kHttp && ec != 0;
  // With alternatives in reserve a target is repeated only while its attempt count is at most 1; a
  // lone target gets the full Retries().
  int limit = (urls_.size() > 1 || !backups_.empty()) ? 1 : Retries();

  if (retryable && AttemptCount() <= limit) {
    Stop();
    if (reportErrors_)
      ErrorLog::Instance().ReportError(1, kErrorSource, et, ec, "CHttpCommand::Done() 失败重试....url:%s ip:%s",
                                       GetUrl().c_str(), ip.c_str());
    LMXQ_ERRO("CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ", et, ec, GetUrl().c_str());
    // The mark must be set before Submit. Without it Add would schedule the command at once,
    // inside this Done, instead of leaving it to RetryTick.
    MarkForRetry();
    Submit();
    return;
  }
  if (urls_.size() > 1 && (retryable || httpFailure)) {
    Stop();
    ResetAttemptCount();
    std::string oldUrl = GetUrl();
    urls_.pop_front();
    LMXQ_INFO("CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s%s", et, ec,
              oldUrl.c_str(), ip.c_str(), GetUrl().c_str(), StatusNote(httpFailure, ec).c_str());
    if (reportErrors_)
      ErrorLog::Instance().ReportError(1, kErrorSource, et, ec,
                                       "CHttpCommand::Done() url:%s ip:%s 连接失败，尝试使用备用地址:%s",
                                       oldUrl.c_str(), ip.c_str(), GetUrl().c_str());
    MarkForRetry();
    Submit();
    return;
  }
  if (ipMode_ && !backups_.empty()) backups_.pop_front();
  if (!domainUrl_.empty() && !backups_.empty() && (retryable || httpFailure)) {
    Stop();
    ResetAttemptCount();
    MarkForRetry();
    // Prepare pins an address only when urls_ is empty.
    urls_.clear();
    LMXQ_INFO("CHttpCommand::Done() 重试ip列表.... type:%d code:%d  url:%s", et, ec, GetUrl().c_str());
    ipMode_ = true;
    Submit();
    return;
  }
  if (!domainUrl_.empty() && !ipMode_ && (retryable || httpFailure)) {
    ResetAttemptCount();
    LMXQ_INFO("CHttpDownloadFileFile::Done() 开始重试DNS解析.... type:%d code:%d  url:%s %s", et, ec,
              domainUrl_.c_str(), StatusNote(httpFailure, ec).c_str());
    MarkForRetry();
    // The command stays listed and started until the result comes, so that the result
    // finds it; no idle time-out may end it meanwhile.
    SetActivityTick(0);
    if (StartLookup(WideToUtf8(GetHostFromUrl(domainUrl_)), &dnsThread_, this, &CHttpCommand::OnCommandDnsResult))
      return;
    // Without a lookup nothing would ever end the command.
  }
  Finish(et, ec, body, ip);
}

// The command is stopped and its lists emptied before the completion is posted, so the callback
// finds it idle and a new Get or Post starts with its own URL alone. Logging comes before the
// clearing because GetUrl reads those lists.
void CHttpCommand::Finish(int et, int ec, const std::string& body, const std::string& ip) {
  Stop();
  if (et != 0) {
    LMXQ_ERRO("CHttpCommand::Done() type:%d code:%d  url:%s ", et, ec, GetUrl().c_str());
    if (reportErrors_)
      ErrorLog::Instance().ReportError(2, kErrorSource, et, ec, "CHttpCommand::Done() 最终失败.... url:%s ip:%s",
                                       GetUrl().c_str(), ip.c_str());
  }
  urls_.clear();
  backups_.clear();
  ResetAttemptCount();
  PostCompletion(body, et, ec);
}

void CHttpCommand::OnCommandDnsResult(int code, void* command, const std::string& domain,
                                      const std::string& addresses) {
  if (code != 0 || addresses.empty()) {
    LMXQ_INFO("cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code, domain.c_str(), IdOf(command));
  } else {
    LMXQ_INFO("cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", 0, domain.c_str(),
              addresses.c_str(), IdOf(command));
  }
  // The command may be gone by now, so its address is only compared until the manager confirms it.
  // The void pointer goes back to CHttpCommand first, then to the base type that the manager
  // lists.
  CHttpBase* listed = static_cast<CHttpBase*>(static_cast<CHttpCommand*>(command));
  if (g_manager && g_manager->Contains(listed)) {
    static_cast<CHttpCommand*>(command)->OnDNSResult(domain, Utf8ToWide(addresses));
    return;
  }
  LMXQ_ERRO("DNS回调失效 找不到相关任务 id:0x%x %s", IdOf(command), domain.c_str());
}

void CHttpCommand::OnDNSResult(const std::string& domain, const std::string& addresses) {
  Stop();
  // The failure that led to the lookup is still in the result; it is what the completion receives
  // when no usable address came back.
  int64_t last = ClassifyResult();
  int et = http::ErrorTypeOf(last);
  int ec = http::ErrorCodeOf(last);
  urls_.clear();
  backups_.clear();
  if (domainUrl_.empty()) {
    LMXQ_INFO("CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d  url:%s ", et, ec, GetUrl().c_str());
    PostCompletion("", et, ec);
    return;
  }
  std::vector<std::string> entries;
  SplitBySemicolonA(addresses, entries);
  // Every entry that is an IPv4 address counts, short ones such as 1.2.3.4 included.
  for (const std::string& entry : entries)
    if (IsIPv4(entry)) backups_.push_back(entry);
  if (!domain.empty() && !backups_.empty()) {
    ResetAttemptCount();
    MarkForRetry();
    LMXQ_INFO("CHttpDownloadFile::Done() 重试DNS解析到的ip列表.... type:%d code:%d  url:%s ", et, ec, GetUrl().c_str());
    ipMode_ = true;
    Submit();
    return;
  }
  LMXQ_INFO("CHttpCommand::OnDNSResult() 解析DNS失败 type:%d code:%d  url:%s ", et, ec, GetUrl().c_str());
  PostCompletion("", et, ec);
}
