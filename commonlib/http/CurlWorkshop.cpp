// CCurlWorkshop: the multi-handle loop and its hand-over queues.
#include "commonlib/http/CurlWorkshop.h"

#include <algorithm>

#include "commonlib/log/Log.h"

static constexpr const char* kLogModule = ".\\http\\CurlWorkshop";

namespace {

// Longest sleep of an idle worker; every hand-over and every stop wakes it earlier,
// and libcurl shortens it to its own next time-out.
constexpr int kIdlePollMs = 1000;

// One transfer object owns one easy handle for its whole life, so the object's identity
// is the handle's; it stays readable after the worker has released the handle.
bool SameTransfer(const CRefPtr<CCurlBase>& a, const CRefPtr<CCurlBase>& b) { return a && a.get() == b.get(); }

template <class List>
bool TakeOut(List& list, const CRefPtr<CCurlBase>& transfer) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return SameTransfer(t, transfer); });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

void DetachEasy(CURLM* multi, const CRefPtr<CCurlBase>& transfer) {
  if (!transfer->EasyHandle()) return;
  if (multi) curl_multi_remove_handle(multi, transfer->EasyHandle());
  transfer->ReleaseEasyHandle();
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
  DestroyThread(-1);
  UnInit();
}

bool CCurlWorkshop::Init() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!multi_) {
    multi_ = curl_multi_init();
    LMXQ_INFO("CCurlWorkshop::Init() %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(multi_)));
  }
  return multi_ != nullptr;
}

void CCurlWorkshop::UnInit() {
  TransferList running, cleanup;
  std::deque<CRefPtr<CCurlBase>> adds, removes;
  CURLM* multi = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!multi_) return;
    LMXQ_INFO("CCurlWorkshop::UnInit() %x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(multi_)));
    multi = multi_;
    multi_ = nullptr;
    running.swap(running_);
    cleanup.swap(cleanup_);
    adds.swap(addQueue_);
    removes.swap(removeQueue_);
  }
  for (auto& t : running) DetachEasy(multi, t);
  for (auto& t : cleanup) DetachEasy(multi, t);
  curl_multi_cleanup(multi);
}

void CCurlWorkshop::Wake() {
  if (multi_) curl_multi_wakeup(multi_);
}

bool CCurlWorkshop::AddRequest(const CRefPtr<CCurlBase>& transfer) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!multi_ || !transfer) return false;
  addQueue_.push_back(transfer);
  TakeOut(removeQueue_, transfer);
  Wake();
  return true;
}

bool CCurlWorkshop::RemoveRequest(const CRefPtr<CCurlBase>& transfer) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!multi_ || !transfer) return false;
  removeQueue_.push_back(transfer);
  Wake();
  return true;
}

void CCurlWorkshop::WakeForStop() {
  std::lock_guard<std::mutex> lock(lock_);
  Wake();
}

void CCurlWorkshop::Run() {
  while (!IsStopping()) {
    Perform();
    CollectDone();
  }
}

bool CCurlWorkshop::Perform() {
  if (IsStopping()) return false;
  SyncQueues();
  // multi_ changes only in Init/UnInit, never while this thread runs.
  int fds = 0;
  curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, &fds);
  int running = 0;
  while (curl_multi_perform(multi_, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  return running > 0;
}

void CCurlWorkshop::SyncQueues() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& t : addQueue_) {
      if (!t->IsActive()) removeQueue_.push_back(t);
    }
    for (const auto& t : running_) {
      if (!t->IsActive()) removeQueue_.push_back(t);
    }
    for (size_t n = removeQueue_.size(); n > 0; --n) {
      CRefPtr<CCurlBase> t = removeQueue_.front();
      removeQueue_.pop_front();
      // Without an easy handle it is gone already (finished or never prepared).
      if (!t->EasyHandle()) continue;
      bool taken = TakeOut(running_, t) || TakeOut(addQueue_, t);
      // Every transfer ends with exactly one of OnDone and OnRemoved: one that has
      // finished, or was removed twice, is in neither list and is not reported again.
      if (!taken) continue;
      cleanup_.push_back(t);
      CCurlBase::PostRemoved(t);
    }
    for (size_t n = addQueue_.size(); n > 0; --n) {
      CRefPtr<CCurlBase> t = addQueue_.front();
      addQueue_.pop_front();
      if (!t->EasyHandle()) continue;
      CURLMcode rc = curl_multi_add_handle(multi_, t->EasyHandle());
      if (rc != CURLM_OK) {
        // Reported as a failed transfer so that the request ends instead of waiting forever.
        LMXQ_ERRO("CCurlWorkshop::SyncQueues curl_multi_add_handle error:%d", static_cast<int>(rc));
        CCurlBase::PostDone(t, CURLE_FAILED_INIT);
        continue;
      }
      CCurlBase::PostAdded(t);
      running_.push_back(t);
    }
  }
  TransferList cleanup;
  cleanup.swap(cleanup_);
  for (auto& t : cleanup) DetachEasy(multi_, t);
}

int CCurlWorkshop::CollectDone() {
  if (IsStopping()) return 0;
  int handled = 0;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (IsStopping()) break;
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;
    CRefPtr<CCurlBase> t;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& r) { return r->EasyHandle() == easy; });
      if (it == running_.end()) continue;
      t = *it;
      running_.erase(it);
    }
    ++handled;
    CCurlBase::PostDone(t, static_cast<int>(result));
    // `msg` is invalid after the handle leaves the multi handle; everything needed was copied.
    DetachEasy(multi_, t);
  }
  return handled;
}
