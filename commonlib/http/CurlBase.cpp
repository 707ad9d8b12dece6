// CCurlBase: easy handle ownership, libcurl callbacks and listener notifications.
#include "commonlib/http/CurlBase.h"

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlListener.h"
#include "commonlib/base/TickCount.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {
// Byte-count reports are throttled to one per interval.
constexpr uint32_t kReceivedReportMs = 10;
// Both directions compare against the same lastReportTick_, so a report of either kind restarts
// the wait for both.
constexpr uint32_t kSentReportMs = 100;
}  // namespace

// Creates no easy handle; EasyHandle() stays null until CreateOrResetEasyHandle succeeds.
CCurlBase::CCurlBase(CCurlWorkshop* workshop, CurlListener* listener) : listener_(listener), workshop_(workshop) {}

CCurlBase::~CCurlBase() { ReleaseEasyHandle(); }

bool CCurlBase::CreateOrResetEasyHandle() {
  if (CURL* easy = easy_.load()) {
    // A reset drops the options, callbacks and user pointer included, so they must be set again
    // before the next attempt; libcurl keeps live connections and its DNS cache.
    curl_easy_reset(easy);
    return true;
  }
  easy_ = curl_easy_init();
  return easy_.load() != nullptr;
}

void CCurlBase::ReleaseEasyHandle() {
  // The exchange hands the handle to a single caller, so a repeated release, such as a derived
  // destructor followed by this class's, cleans up once.
  CURL* easy = easy_.exchange(nullptr);
  if (easy) curl_easy_cleanup(easy);
}

size_t CCurlBase::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CCurlBase*>(user);
  // Accepting 0 of a non-empty header makes libcurl end the transfer, which is how
  // SetActive(false) takes effect here.
  if (!self || !self->IsActive()) return 0;
  return self->OnRecieveHeader(data, size * count);
}

size_t CCurlBase::WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* raw = static_cast<CCurlBase*>(user);
  if (!raw || !raw->IsActive()) return 0;
  // Holds a reference while the callback runs, and the posted report takes the same pointer.
  CRefPtr<CCurlBase> self(raw);
  size_t n = self->OnRecieveBody(data, size * count);
  self->receivedBytes_ += n;
  if (self->progress_) {
    uint32_t now = platform::TickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFFA to 0x0000000A is 16
    // ms, more than 10, so a report is due.
    if (static_cast<uint32_t>(now - self->lastReportTick_) > kReceivedReportMs) {
      self->lastReportTick_ = now;
      PostToMainThread(&NotifyReceived, self, static_cast<unsigned int>(self->receivedBytes_));
      // Reports carry the bytes since the previous one, not a running total, so the count
      // restarts.
      self->receivedBytes_ = 0;
    }
  }
  // Hands back what OnRecieveBody took; a count below size * count makes libcurl fail the transfer
  // with a write error.
  return n;
}

size_t CCurlBase::ReadCallback(char* buffer, size_t size, size_t count, void* user) {
  auto* raw = static_cast<CCurlBase*>(user);
  if (!raw || !raw->IsActive()) return 0;
  CRefPtr<CCurlBase> self(raw);
  size_t n = self->OnSendBody(buffer, size * count);
  if (self->progress_) {
    uint32_t now = platform::TickCount();
    if (static_cast<uint32_t>(now - self->lastReportTick_) > kSentReportMs) {
      self->lastReportTick_ = now;
      PostToMainThread(&NotifySent, self, static_cast<unsigned int>(n));
    }
  }
  return n;
}

// The 0 fills the int parameter that NotifyAdded and NotifyRemoved ignore.
void CCurlBase::PostAdded(const CRefPtr<CCurlBase>& transfer) { PostToMainThread(&NotifyAdded, transfer, 0); }
void CCurlBase::PostRemoved(const CRefPtr<CCurlBase>& transfer) { PostToMainThread(&NotifyRemoved, transfer, 0); }
// Must run on the worker thread, since it reads and clears receivedBytes_ without a lock.
void CCurlBase::PostDone(const CRefPtr<CCurlBase>& transfer, int code) {
  // The throttle holds back the bytes of the last interval: unreported, a short
  // transfer's bytes would be missing from its owner's speed figures altogether.
  if (transfer && transfer->progress_ && transfer->receivedBytes_ != 0) {
    PostToMainThread(&NotifyReceived, transfer, static_cast<unsigned int>(transfer->receivedBytes_));
    transfer->receivedBytes_ = 0;
  }
  // Posted after the leftover byte count, so that report is queued ahead of the end of the
  // transfer.
  PostToMainThread(&NotifyDone, transfer, code);
}
void CCurlBase::PostHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers) {
  PostToMainThread(&NotifyHeaders, transfer, status, headers);
}

// Like the other Notify functions, tests the listener but not the active flag: clearing the
// listener on the main thread silences tasks already posted, while SetActive(false) alone does
// not.
void CCurlBase::NotifyAdded(const CRefPtr<CCurlBase>& transfer, int) {
  if (transfer && transfer->listener_) transfer->listener_->OnAdded(transfer);
}
void CCurlBase::NotifyRemoved(const CRefPtr<CCurlBase>& transfer, int) {
  if (transfer && transfer->listener_) transfer->listener_->OnRemoved(transfer);
}
void CCurlBase::NotifyDone(const CRefPtr<CCurlBase>& transfer, int code) {
  if (transfer && transfer->listener_) transfer->listener_->OnDone(transfer, code);
}
void CCurlBase::NotifyReceived(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) {
  if (transfer && transfer->listener_) transfer->listener_->OnReceived(transfer, bytes);
}
void CCurlBase::NotifySent(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) {
  if (transfer && transfer->listener_) transfer->listener_->OnSent(transfer, bytes);
}
// CCurlHttp posts a null value as headers for an error status, so a listener must expect one
// without entries.
void CCurlBase::NotifyHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers) {
  if (transfer && transfer->listener_) transfer->listener_->OnHeaders(transfer, status, headers);
}
