// CHttpDownloadPeer: one range request per run of blocks, with checks of the answer,
// bounded retries and engine events.
#include "downloader/peer/HttpDownloadPeer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <memory>

#include "commonlib/base/TickCount.h"
#include "commonlib/http/ContentRange.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HeaderValue.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/RateLimit.h"
#include "commonlib/http/UrlOrigin.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/BlockPlan.h"
#include "downloader/BlockRecord.h"
#include "downloader/DownloadEventCenter.h"
#include "downloader/TaskFiles.h"
#include "downloader/peer/LMDownloadFileIO.h"

static constexpr const char* kLogModule = ".\\downloader\\peer\\HttpDownloadPeer";

namespace {
constexpr long kReceiveBufferBytes = 256 * 1024;
}  // namespace

namespace {

// A relative Location is taken relative to the URL that answered with it.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (location.empty() || location.find("://") != std::string::npos) return location;
  CURLU* url = curl_url();
  if (url == nullptr) return location;
  std::string resolved = location;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

}  // namespace

CHttpDownloadPeer::CHttpDownloadPeer(CCurlWorkshop* workshop, CHttpMgr* manager, const std::string& url,
                                     const std::string& dataFilePath, bool pinned, const std::string& extraInfoJson)
    : CDownloadPeer(dataFilePath),
      CHttpBase(workshop, manager),
      engineWorkshop_(workshop),
      engineManager_(manager),
      pinned_(pinned),
      originUrl_(url),
      originKey_(CFileVersions::KeyOf(url)),
      headersOrigin_(UrlOrigin(url)) {
  SetUrl(url);
  SetIdleTimeout(kIdleTimeoutMs);
  if (!extraInfoJson.empty()) ParseJson(extraInfoJson, extraInfo_);
  ApplyTransferSettings();
}

void CHttpDownloadPeer::ApplyTransferSettings() {
  if (extraInfo_.type() != ProtoValue::TYPE_OBJECT || !extraInfo_.contains("transfer")) return;
  const ProtoValue& transfer = extraInfo_["transfer"];
  const auto integer = [&transfer](const char* name) -> int64_t {
    return transfer.contains(name) && transfer[name].type() == ProtoValue::TYPE_INTEGER ? transfer[name].integer() : -1;
  };
  if (const int64_t retries = integer("retries"); retries >= 0) SetRetries(static_cast<int>(retries));
  if (const int64_t ms = integer("connect_timeout_ms"); ms > 0) SetConnectTimeoutMs(static_cast<int>(ms));
  if (const int64_t rate = integer("limit_rate"); rate > 0) {
    rateLimit_ = CRateLimit::Shared(DataFilePath(), static_cast<uint64_t>(rate));
  }
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
  writer_ = nullptr;
  CHttpBase::Stop();
}

void CHttpDownloadPeer::SetCdn(bool cdn) {
  cdn_ = cdn;
  if (cdn) headersOrigin_.clear();
}

std::string CHttpDownloadPeer::GetHost() const { return GetHostFromUrl(GetUrl()); }

std::string CHttpDownloadPeer::GetDisplayName() const {
  if (!recordedIp_.empty() && !cdn_ && !IsRedirected()) return recordedIp_;
  return GetHost();
}

void CHttpDownloadPeer::SetIp(const std::string& ip, uint16_t port) {
  recordedIp_ = ip;
  pinnedAddress_ = ip;
  // A pinned address is a server of its own, with its own version of the file.
  originKey_ = CFileVersions::KeyOf(originUrl_, ip);
  CHttpBase::SetIp(ip, port);
}

bool CHttpDownloadPeer::StartDownload(BlockRecord* block) {
  MarkFirstStart();
  if (IsStarted()) return false;
  SetBlock(block);
  contentLength_ = 0;
  SetBusy(true);
  if (engineManager_ == nullptr) return false;
  SetManager(engineManager_);
  SetWorkshop(engineWorkshop_);
  engineManager_->Add(this);
  return true;
}

bool CHttpDownloadPeer::Stop() {
  SetAttempt(AttemptPhase::kIdle);
  SetBlock(nullptr);
  writer_ = nullptr;
  return CHttpBase::Stop();
}

bool CHttpDownloadPeer::Prepare() {
  if (!CHttpBase::Prepare()) return false;
  // Bigger receive chunks: fewer write callbacks and fewer positioned writes per block.
  curl_easy_setopt(Transfer()->EasyHandle(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (extraInfo_.type() == ProtoValue::TYPE_OBJECT && extraInfo_.contains("transfer")) {
    const ProtoValue& transfer = extraInfo_["transfer"];
    if (transfer.contains("user_agent") && transfer["user_agent"].type() == ProtoValue::TYPE_STRING) {
      curl_easy_setopt(Transfer()->EasyHandle(), CURLOPT_USERAGENT, transfer["user_agent"].string().c_str());
    }
  }
  followsRedirects_ = !SetRequestHeaders();
  if (!followsRedirects_) curl_easy_setopt(Transfer()->EasyHandle(), CURLOPT_FOLLOWLOCATION, 0L);
  Transfer()->SetRateLimit(rateLimit_);
  // A one-byte range (first == last) has no range text of its own; without a Range
  // header the server would send the whole file.
  if (RangeStart() != 0 && RangeStart() == RangeEnd()) {
    const std::string range = std::to_string(RangeStart()) + "-" + std::to_string(RangeEnd());
    curl_easy_setopt(Transfer()->EasyHandle(), CURLOPT_RANGE, range.c_str());
  }
  return true;
}

bool CHttpDownloadPeer::SetRequestHeaders() {
  // Replaces the transfer's list: the answer must still come unencoded.
  curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
  bool custom = false;
  // A redirect's target on another origin (or the CDN) gets none of them: they may
  // carry credentials or cookies of the origin they were named for.
  if (extraInfo_.type() == ProtoValue::TYPE_OBJECT && extraInfo_.contains("transfer") &&
      extraInfo_["transfer"].contains("headers") &&
      extraInfo_["transfer"]["headers"].type() == ProtoValue::TYPE_ARRAY && !headersOrigin_.empty() &&
      UrlOrigin(GetUrl()) == headersOrigin_) {
    const ProtoValue& headers = extraInfo_["transfer"]["headers"];
    for (size_t i = 0; i < headers.size(); ++i) {
      if (headers[i].type() != ProtoValue::TYPE_STRING) continue;
      if (curl_slist* next = curl_slist_append(list, headers[i].string().c_str())) {
        list = next;
        custom = true;
      }
    }
  }
  sentValidator_ = versions_ && Transfer()->IsRangeRequest() ? versions_->Of(originKey_) : std::string();
  if (!sentValidator_.empty()) {
    // A server whose file is no longer this version answers with the whole new file
    // (a 200), which is refused: no byte of two versions ever meets in one file.
    if (curl_slist* next = curl_slist_append(list, ("If-Range: " + sentValidator_).c_str())) list = next;
  }
  Transfer()->SetHeaderList(list);
  curl_easy_setopt(Transfer()->EasyHandle(), CURLOPT_HTTPHEADER, list);
  return custom;
}

bool CHttpDownloadPeer::IsOtherVersion(int status, const ProtoValue& headers) {
  if (!versions_ || !Transfer() || !Transfer()->IsRangeRequest() || status < 200 || status > 299) return false;
  const std::string named = CFileVersions::ValidatorOf(headers);
  const std::string& known = versions_->Of(originKey_);
  // A 200 to a range asked with If-Range: the validator did not match.
  const bool other = (status == 200 && !sentValidator_.empty()) ||
                     (!Transfer()->IsAnswerRefused() && !known.empty() && !named.empty() && named != known);
  if (other) {
    seenValidator_ = named;
    LMXQ_ERRO("文件版本已变 httpcode:%d 已知:%s 应答:%s url:%s", status, known.c_str(), named.c_str(),
              GetUrl().c_str());
    return true;
  }
  // The first accepted answer of the server names the version every later range asks for.
  if (status == 206 && !Transfer()->IsAnswerRefused()) {
    if (known.empty() && !named.empty()) {
      versions_->Set(originKey_, named);
    } else {
      versions_->Confirm(originKey_);
    }
  }
  return false;
}

int64_t CHttpDownloadPeer::Start() {
  if (IsStarted()) return http::PackError(0, 0);
  BlockRecord* block = Block();
  if (block == nullptr) {
    LMXQ_INFO("CHttpDownloadFile::Start() url:%s BLOCK==NULL", GetUrl().c_str());
    return http::PackError(http::kUser, http::kCannotStart);
  }
  writer_ = nullptr;
  ReleaseTransfer();
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(Workshop(), Manager()));
  transfer->SetProgress(true);
  SetTransfer(transfer);
  const uint64_t position = block->first + block->done;
  attemptStart_ = position;
  SetAttempt(AttemptPhase::kAwaitingAnswer);
  // The request may ask past the run, into free bytes the run is extended over as it flows.
  const uint64_t requestLast = std::max(block->last, block->requestLast);
  auto writer = std::make_unique<CLMDownloadFileIO>();
  if (!writer->Open(DataFilePath(), position, block->last, requestLast)) {
    const int32_t et = writer->GetErrorType();
    const int32_t ec = writer->GetErrorCode();
    writer->Close();
    return http::PackError(et, ec);
  }
  writer_ = writer.get();
  transfer->SetOutputStream(std::move(writer));
  LMXQ_INFO("CHttpDownloadFile::Start() url:%s", GetUrl().c_str());
  const uint64_t length = block->Length();
  if (length != 0 && block->done > length) {
    LMXQ_ERRO("%s已经完成大小(%lld)超过预期(%lld)大小  ", GetUrl().c_str(), static_cast<long long>(block->done),
              static_cast<long long>(length));
    return http::PackError(http::kUser, http::kAlreadyComplete);
  }
  if (length != 0 && block->done == length) {
    LMXQ_INFO("文件大小等于预计大小，下载已完成 %s pos:%d", GetUrl().c_str(), static_cast<int>(length));
    return http::PackError(http::kUser, http::kAlreadyComplete);
  }
  const bool rangeRequest = position != 0 || requestLast != 0;
  transfer->SetRangeRequest(rangeRequest);
  // Asked to the end of a file of unknown size, the answer must name a size this
  // process can write: a larger one would end it at the file-size limit.
  if (rangeRequest) {
    const uint64_t largest = requestLast == kRequestToTheEnd ? CTaskFiles::LargestStorableSize() : UINT64_MAX;
    transfer->SetExpectedRange(position, requestLast, expectedSize_, largest);
  }
  SetRange(position, requestLast);
  return CHttpBase::Start();
}

void CHttpDownloadPeer::SyncDoneFromWriter() {
  BlockRecord* block = Block();
  if (block == nullptr || writer_ == nullptr) return;
  const uint64_t written = attempt_ == AttemptPhase::kRefused ? 0 : writer_->Written();
  const uint64_t done = std::min<uint64_t>(attemptStart_ + written - block->first, block->Length());
  block->done = static_cast<uint32_t>(done);
}

void CHttpDownloadPeer::OnBodyData(int64_t bytes) {
  SetActivityTick(platform::TickCount());
  if (attempt_ == AttemptPhase::kAwaitingAnswer) SetAttempt(AttemptPhase::kReceiving);
  CountBytes(static_cast<uint32_t>(bytes));
  if (Block() == nullptr) return;
  if (writer_ == nullptr) {
    Block()->done += static_cast<uint32_t>(bytes);
    return;
  }
  SyncDoneFromWriter();
  // A run's leading blocks are booked as soon as they are written, not when it ends; a
  // run written out whose request reaches further may still be extended before it ends.
  if (Block()->done >= kHttpBlockSize && (Block()->done < Block()->Length() || Block()->Extendable())) {
    Broadcast(kEventBlocksWritten, 0, 0, ProtoValue(ProtoValue::TYPE_OBJECT));
    if (Block() == nullptr || writer_ == nullptr) return;
  }
  // A slow source whose block was cut short need not wait for its next byte to end.
  if (writer_->ReachedLoweredEnd()) EndIfBlockWritten();
}

uint64_t CHttpDownloadPeer::LowerBlockEnd(uint64_t end) {
  BlockRecord* block = Block();
  if (block == nullptr || writer_ == nullptr) return CDownloadPeer::LowerBlockEnd(end);
  const uint64_t applied = writer_->ShrinkTo(end);
  if (applied > block->first) block->last = applied - 1;
  block->requestLast = block->last;
  SyncDoneFromWriter();
  return applied;
}

uint64_t CHttpDownloadPeer::RaiseBlockEnd(uint64_t last) {
  BlockRecord* block = Block();
  if (block == nullptr || writer_ == nullptr) return CDownloadPeer::RaiseBlockEnd(last);
  const uint64_t applied = writer_->RaiseTo(std::min(last, block->requestLast) + 1);
  // The writer's end may lie past a run cut to the file's size when an answer named it.
  block->last = std::max(block->last, std::min(applied - 1, block->requestLast));
  return block->last;
}

void CHttpDownloadPeer::EndIfBlockWritten() {
  BlockRecord* block = Block();
  if (block == nullptr || !IsBusy()) return;
  // Bytes of an attempt whose headers are not checked yet do not count.
  if (writer_ != nullptr && attempt_ != AttemptPhase::kReceiving && writer_->Written() != 0) return;
  SyncDoneFromWriter();
  if (block->done == block->Length()) Done(0, 0);
}

void CHttpDownloadPeer::OnHeader(int status, const ProtoValue& headers) {
  const std::string serverIp = Transfer() ? Transfer()->PrimaryAddress() : std::string();
  if (!serverIp.empty() && recordedIp_.empty()) {
    recordedIp_ = serverIp;
    ProtoValue payload(ProtoValue::TYPE_OBJECT);
    payload["server_ip"] = serverIp;
    Broadcast(kEventSourceResolved, 0, 0, std::move(payload));
    if (!IsStarted()) return;  // the event's handler stopped this source
  }
  if (status < 300 || status > 399) {
    SetActivityTick(platform::TickCount());
    SetResultCode(http::kHttp, status);
    BlockRecord* block = Block();
    if (IsOtherVersion(status, headers)) {
      SetAttempt(AttemptPhase::kRefused);
      Done(http::kUser, http::kVersionChanged);
      return;
    }
    // Refused on the worker thread before any byte was written: the answer is encoded, or
    // not the asked range (ignored range, another range, no Content-Range, another total).
    if (Transfer() && ((Transfer()->IsRangeRequest() && status == 200) || Transfer()->IsAnswerRefused())) {
      LMXQ_INFO("不支持断点续传 url:%s", GetUrl().c_str());
      SetAttempt(AttemptPhase::kRefused);
      Done(http::kHttp, http::kRangeRefused);
      return;
    }
    if (status == 206 && block != nullptr && RangeEnd() == kRequestToTheEnd && !SizeFromAnswer(headers)) return;
    block = Block();
    const int64_t length = ToInt64(HeaderValue(headers, "Content-Length"));
    if (length > 0 && block != nullptr) {
      contentLength_ = length;
      // The range asked for, not the block: a faster source may have taken over its end
      // before this answer arrived.
      const uint64_t remaining = RangeEnd() - RangeStart() + 1;
      if (remaining != 0 && remaining != static_cast<uint64_t>(length)) {
        LMXQ_ERRO("长度不一致 预期值:%d 实际值:%lld url:%s ip:%s", static_cast<int>(remaining),
                  static_cast<long long>(length), GetUrl().c_str(), recordedIp_.c_str());
        SetAttempt(AttemptPhase::kRefused);
        Done(http::kUser, http::kBlockMismatch);
      }
    }
    return;
  }
  const std::string location = ResolveLocation(GetUrl(), HeaderValue(headers, "Location"));
  LMXQ_INFO("重定向中...  url:%s", GetUrl().c_str());
  ProtoValue payload(ProtoValue::TYPE_OBJECT);
  payload["log_name"] = GetDisplayName();
  payload["location"] = location;
  Broadcast(kEventSourceRedirected, 0, 0, std::move(payload));
  savedUrl_ = location;
  recordedIp_.clear();
  CHttpBase::OnHeader(status, headers);  // drops the pinned address, marks the redirect
  if (pinned_ || !followsRedirects_) {
    // The pin would follow the redirect to another host, and an attempt with the custom
    // headers follows none: end this attempt, retry the target without a pin (and with
    // the headers only if it is their origin).
    pinned_ = false;
    SetAttempt(AttemptPhase::kRefused);
    Done(http::kUser, http::kPinnedRedirect);
    return;
  }
  SetUrl(savedUrl_);
  savedUrl_.clear();
}

bool CHttpDownloadPeer::SizeFromAnswer(const ProtoValue& headers) {
  // Checked on the worker before any byte was written: it runs to the end of a file
  // that names its total.
  const std::optional<ContentRange> range = ContentRange::Parse(HeaderValue(headers, "Content-Range"));
  if (!range || !range->total) return true;
  const uint64_t size = *range->total;
  SetRange(RangeStart(), size - 1);
  ProtoValue payload(ProtoValue::TYPE_OBJECT);
  payload["size"] = static_cast<int64_t>(size);
  Broadcast(kEventSizeFound, 0, 0, std::move(payload));
  return IsStarted();  // the event's handler may have stopped this source
}

bool CHttpDownloadPeer::RetryAllowed(int et, int ec) const {
  const bool retryable = (et == http::kCurl && ec != 0) ||
                         (et == http::kUser && (ec == http::kIdleTimeOut || ec == http::kPinnedRedirect));
  return retryable && AttemptCount() <= Retries();
}

void CHttpDownloadPeer::Done(int et, int ec) {
  const std::string address = Transfer() ? Transfer()->PrimaryAddress() : std::string();
  LMXQ_INFO("CHttpDownloadFile::Done() begin type:%d code:%d  url:%s ip:%s", et, ec, GetUrl().c_str(), address.c_str());
  SyncDoneFromWriter();
  // A server whose body runs past the range it named frames its answers wrongly: what
  // else it sends is as doubtful, so it is not asked again.
  const bool overran = Transfer() && Transfer()->Overran();
  // The writer stopped the transfer at a lowered end: the shortened block is complete.
  const bool atLoweredEnd = writer_ != nullptr && attempt_ != AttemptPhase::kRefused && writer_->ReachedLoweredEnd();
  writer_ = nullptr;
  CHttpBase::Stop();
  if (et == http::kCurl) {
    SetResultCode(http::kCurl, ec);
    const int64_t packed = ClassifyResult();
    et = http::ErrorTypeOf(packed);
    ec = http::ErrorCodeOf(packed);
  }
  Result().clear();
  BlockRecord* block = Block();
  if (atLoweredEnd && block != nullptr && block->done == block->Length()) {
    et = 0;
    ec = 0;
  }
  if (overran) {
    LMXQ_ERRO("应答超出其声明的范围，不再使用此源 url:%s ip:%s", GetUrl().c_str(), address.c_str());
    et = http::kUser;
    ec = http::kAnswerOverrun;
  } else if (et == 0 && block != nullptr && block->done != block->Length()) {
    // The transfer ended "successfully" short of the block's end (a server that closed
    // early without a length): the block is not complete.
    LMXQ_ERRO("块数据不完整 已写:%u 预期:%lld url:%s ip:%s", block->done, static_cast<long long>(block->Length()),
              GetUrl().c_str(), address.c_str());
    et = http::kUser;
    ec = http::kBlockMismatch;
  }
  if (RetryAllowed(et, ec)) {
    LMXQ_INFO("CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", et, ec, GetUrl().c_str(),
              address.c_str());
    ProtoValue payload(ProtoValue::TYPE_OBJECT);
    payload["et"] = et;
    payload["ec"] = ec;
    payload["times"] = AttemptCount();
    Broadcast(kEventSourceRetry, 0, 0, std::move(payload));
    if (et == http::kUser && ec == http::kPinnedRedirect) {
      SetUrl(savedUrl_);
      savedUrl_.clear();
    }
    if (engineManager_ != nullptr && Block() != nullptr) {
      SetAttempt(AttemptPhase::kRetrying);
      MarkForRetry();
      SetManager(engineManager_);
      engineManager_->Add(this);
      return;
    }
  }
  if (et != 0) {
    LMXQ_INFO("CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", et, ec, GetUrl().c_str(), address.c_str());
    TraceLogger::Instance().Log(2, "CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", et, ec, GetUrl().c_str(),
                                address.c_str());
  }
  SetAttempt(AttemptPhase::kIdle);
  SetBusy(false);
  Broadcast(kEventRangeCompleted, et, ec, ProtoValue(ProtoValue::TYPE_OBJECT));
}

void CHttpDownloadPeer::SetAttempt(AttemptPhase next) {
  if (next == attempt_) return;
  if (!IsAttemptPhaseMove(attempt_, next)) {
    LMXQ_ERRO("请求状态 %s -> %s 不允许 url:%s", AttemptPhaseName(attempt_), AttemptPhaseName(next), GetUrl().c_str());
    assert(!"an attempt phase move its table does not allow");
    return;
  }
  LMXQ_INFO("请求状态 %s -> %s url:%s", AttemptPhaseName(attempt_), AttemptPhaseName(next), GetUrl().c_str());
  attempt_ = next;
}

void CHttpDownloadPeer::Broadcast(int32_t type, int32_t a, int32_t b, ProtoValue payload) {
  payload["peer"] = static_cast<int64_t>(reinterpret_cast<intptr_t>(static_cast<CDownloadPeer*>(this)));
  payload["full_name"] = DataFilePath();
  // Read by the queue when no task owns this source any more, without touching it.
  payload["task_key"] = TaskKey();
  DownloadEventCenter::Instance().Broadcast(type, a, b, payload);
}
