// CHttpMgr: admission, retries, idle time-outs and notification routing.
#include "commonlib/http/HttpMgr.h"

#include <algorithm>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/log/Log.h"
#include "commonlib/base/TickCount.h"

// Holds the list of waiting and running requests, starts them up to the limit and passes curl's
// notifications to the request that owns the transfer. A finished transfer reaches the request's
// Done; when a started request is removed, its slot is freed and Schedule fills it. Marked retries
// stay listed but idle until RetryTick clears them. The list does not own its requests, and Done
// may change it, so loops that call Done must allow for that.
static constexpr const char* kLogModule = ".\\http\\HttpMgr";

CHttpMgr::CHttpMgr(int limit) : limit_(limit) {}

CHttpMgr::~CHttpMgr() = default;

// A request that has since taken a new transfer no longer matches, so late notifications from its
// old one are dropped. The null check keeps an empty pointer from matching a request without a
// transfer.
CHttpBase* CHttpMgr::FindByTransfer(const CRefPtr<CCurlBase>& transfer) const {
  if (!transfer) return nullptr;
  for (CHttpBase* r : requests_) {
    if (r->Transfer().get() == transfer.get()) return r;
  }
  return nullptr;
}

void CHttpMgr::OnDone(const CRefPtr<CCurlBase>& transfer, int code) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->Done(http::kCurl, code);
}

void CHttpMgr::OnReceived(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->OnBodyData(bytes);
}

void CHttpMgr::OnSent(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->OnBodyData(bytes);
}

void CHttpMgr::OnHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->OnHeader(status, headers);
}

void CHttpMgr::OnRemoved(const CRefPtr<CCurlBase>& transfer) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->OnRemoved();
}

void CHttpMgr::OnAdded(const CRefPtr<CCurlBase>& transfer) {
  if (CHttpBase* r = FindByTransfer(transfer)) r->OnAdded();
}

void CHttpMgr::Add(CHttpBase* request) {
  if (!request) return;
  // One entry per request keeps running_ in step with the list.
  if (Contains(request)) {
    LMXQ_INFO("http请求重复添加 url:%s", request->GetUrl().c_str());
    return;
  }
  requests_.push_back(request);
  // A request forgets its manager when it stops; re-adding it for a retry links it
  // again, so the retry's transfer reports here.
  request->SetManager(this);
  if (!request->HasRetryMark()) Schedule();
}

bool CHttpMgr::Remove(CHttpBase* request) {
  // Read before SetStarted(false) below wipes it.
  bool wasStarted = request->IsStarted();
  auto it = std::remove(requests_.begin(), requests_.end(), request);
  bool listed = it != requests_.end();
  requests_.erase(it, requests_.end());
  request->SetStarted(false);
  // Only a listed, started request counted against the limit.
  if (wasStarted && listed) {
    --running_;
    Schedule();
  }
  return true;
}

void CHttpMgr::Schedule() {
  int total = static_cast<int>(requests_.size());
  // A count outside these bounds cannot be right, for example 4 running with 3 listed, so it is
  // rebuilt from the started flags.
  if (running_ > limit_ || running_ > total || running_ < 0) {
    LMXQ_INFO("CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:%d max:%d total:%d", running_, limit_,
              total);
    running_ = static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [](CHttpBase* r) { return r->IsStarted(); }));
  }
  LMXQ_INFO("CHttpMgr::Schedule() 调度任务 running:%d max:%d total:%d", running_, limit_, total);
  if (running_ >= limit_) {
    LMXQ_INFO("CHttpMgr::Schedule() 任务数超标 running:%d max:%d total:%d", running_, limit_, total);
    return;
  }
  // A request whose owner keeps it listed after a failed start is not tried again in
  // this call (the walk restarts at the front and would otherwise never end).
  std::vector<CHttpBase*> failed;
  size_t i = 0;
  while (i < requests_.size() && running_ < limit_) {
    CHttpBase* r = requests_[i];
    if (r->IsStarted() || r->HasRetryMark() || std::find(failed.begin(), failed.end(), r) != failed.end()) {
      ++i;
      continue;
    }
    int64_t rc = r->Start();
    int et = http::ErrorTypeOf(rc);
    int ec = http::ErrorCodeOf(rc);
    // Only ec decides: a zero code means started, whatever the type.
    if (ec == 0) {
      r->SetStarted(true);
      ++running_;
      ++i;
      continue;
    }
    // Noted before Done, which may remove or destroy the request; afterwards the pointer is only
    // compared.
    failed.push_back(r);
    if (ec == http::kAlreadyComplete) {
      r->Done(0, 0);
    } else {
      r->Done(et, ec);
    }
    LMXQ_INFO("CHttpMgr::Schedule 有调度任务开始失败，重新调度");
    // Done may have changed the list.
    i = 0;
  }
}

// All due marks are cleared before the single Schedule call, because Schedule can change requests_
// and would upset a loop still walking it.
void CHttpMgr::RetryTick() {
  bool cleared = false;
  for (CHttpBase* r : requests_) {
    if (r->HasRetryMark() && r->IsRetryDue()) {
      r->ClearRetryMark();
      cleared = true;
    }
  }
  if (cleared) Schedule();
}

void CHttpMgr::IdleCheck() {
  std::vector<CHttpBase*> copy = requests_;
  uint32_t now = platform::TickCount();
  for (CHttpBase* r : copy) {
    // Done of an earlier request may have removed (or destroyed) this one.
    if (!Contains(r)) continue;
    // Zero in either value switches the check off, as for a command waiting on its lookup.
    if (r->IdleTimeout() == 0 || r->ActivityTick() == 0) continue;
    // Unsigned subtraction survives the tick counter's wrap: now 5 and last activity 0xFFFFFFFB
    // give 10.
    uint32_t silent = now - r->ActivityTick();
    if (silent <= static_cast<uint32_t>(r->IdleTimeout())) continue;
    r->Done(http::kUser, http::kIdleTimeOut);
    // Still listed means a retry or lookup is pending; zero keeps the next check from ending it
    // again for the same silence.
    if (Contains(r)) r->SetActivityTick(0);
  }
}

void CHttpMgr::ServiceTick() {
  if (serviceTicks_++ % 2 == 0) IdleCheck();
  RetryTick();
}

// Compares addresses without dereferencing, so callers can ask about a request that may be
// destroyed.
bool CHttpMgr::Contains(const CHttpBase* request) const {
  return std::find(requests_.begin(), requests_.end(), request) != requests_.end();
}

// Done is not called, so no completion results from this. Listeners are detached because a
// transfer can outlive the manager.
void CHttpMgr::DropAll() {
  for (CHttpBase* r : requests_) {
    r->SetManager(nullptr);
    r->SetWorkshop(nullptr);
    if (r->Transfer()) r->Transfer()->SetListener(nullptr);
  }
  requests_.clear();
  running_ = 0;
}
