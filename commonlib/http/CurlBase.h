// One libcurl transfer as the curl worker sees it: the easy handle, the owner's
// active flag, the libcurl callbacks (run on the worker thread) and the
// notifications they post to the listener on the main thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/RefThreadSafeBase.h"

class CCurlWorkshop;
class CurlListener;
class ProtoValue;

class CCurlBase : public CRefThreadSafeBase<CCurlBase> {
 public:
  CCurlBase(CCurlWorkshop* workshop, CurlListener* listener);
  virtual ~CCurlBase();
  CCurlBase(const CCurlBase&) = delete;
  CCurlBase& operator=(const CCurlBase&) = delete;

  // One header line (line end included); returns the bytes accepted.
  virtual size_t OnRecieveHeader(const char* data, size_t length) = 0;
  // Body bytes; returns the bytes taken (less than `length` ends the transfer).
  virtual size_t OnRecieveBody(const char* data, size_t length) = 0;
  // Fills `buffer` with request-body bytes; returns how many.
  virtual size_t OnSendBody(char* buffer, size_t length) = 0;
  // Closes the body streams; no body byte is written or read after it returns.
  virtual void CloseStreams() = 0;

  // Creates the easy handle, or resets the existing one. False when libcurl refuses.
  bool CreateOrResetEasyHandle();
  CURL* EasyHandle() const { return easy_.load(std::memory_order_acquire); }
  // curl_easy_cleanup and forget the handle (worker thread, or after the worker let go).
  void ReleaseEasyHandle();

  // Main thread. A transfer without listener is still driven, but nobody hears of it.
  void SetListener(CurlListener* listener) { listener_ = listener; }
  CCurlWorkshop* Workshop() const { return workshop_; }
  bool IsActive() const { return active_.load(std::memory_order_acquire); }
  // Main thread: the owner drops the transfer; every callback checks this.
  void SetActive(bool active) { active_.store(active, std::memory_order_release); }
  // Turns the byte-count reports (OnReceived/OnSent) on.
  void SetProgress(bool on) { progress_ = on; }

  // libcurl callbacks; the user pointer is the transfer.
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user);

  // Posting helpers (the worker thread); the listener is looked up when the task runs.
  // PostDone first reports the received bytes the throttle still holds.
  static void PostAdded(const CRefPtr<CCurlBase>& transfer);
  static void PostRemoved(const CRefPtr<CCurlBase>& transfer);
  static void PostDone(const CRefPtr<CCurlBase>& transfer, int code);
  static void PostHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers);

 private:
  static void NotifyAdded(const CRefPtr<CCurlBase>& transfer, int);
  static void NotifyRemoved(const CRefPtr<CCurlBase>& transfer, int);
  static void NotifyDone(const CRefPtr<CCurlBase>& transfer, int code);
  static void NotifyReceived(const CRefPtr<CCurlBase>& transfer, unsigned int bytes);
  static void NotifySent(const CRefPtr<CCurlBase>& transfer, unsigned int bytes);
  static void NotifyHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers);

  // Released by the worker while the main thread may look at it.
  std::atomic<CURL*> easy_{nullptr};
  CurlListener* listener_;
  std::atomic<bool> active_{true};
  CCurlWorkshop* workshop_;
  bool progress_ = false;
  // Worker thread only.
  uint64_t receivedBytes_ = 0;
  uint32_t lastReportTick_ = 0;
};
