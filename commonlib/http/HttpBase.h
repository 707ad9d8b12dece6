// One HTTP request as the rest of the program sees it (main thread only): URL, method,
// byte range, pinned address, form fields, limits and the result of its attempts. Each
// attempt gets a fresh CCurlHttp transfer, configured here and handed to the stack's
// curl worker; the stack's CHttpMgr decides when it starts and reports its progress.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/thread/RefPtr.h"

class CCurlWorkshop;
class CHttpMgr;

class CHttpBase {
 public:
  CHttpBase(CCurlWorkshop* workshop, CHttpMgr* manager);
  virtual ~CHttpBase();
  CHttpBase(const CHttpBase&) = delete;
  CHttpBase& operator=(const CHttpBase&) = delete;

  virtual std::string GetUrl() const;
  // Pins the request to `ip`:`port` for any host (the URL's host name still goes into
  // the request and the TLS checks). An empty `ip` removes the pin.
  virtual void SetIp(const std::string& ip, uint16_t port);
  // More than 500 ms since the retry mark.
  virtual bool IsRetryDue() const;

  // Configures the transfer's easy handle for one attempt. False when libcurl cannot
  // give a handle.
  virtual bool Prepare();
  // Starts an attempt (packed error pair): (kUser, kCannotStart) when already started.
  virtual int64_t Start();
  virtual bool Stop();
  virtual void OnAdded();
  virtual void OnRemoved() {}
  // The attempt has ended with (et, ec).
  virtual void Done(int et, int ec) = 0;
  virtual void OnHeader(int status, const ProtoValue& headers);
  virtual void OnBodyData(int64_t bytes) {}

  void AddFormField(const std::string& name, const std::string& value);
  void ClearFormFields() { formFields_.clear(); }
  // First applicable of sys, user, http (below 100 or 400 and above), curl; else (0, 0).
  int64_t ClassifyResult() const;
  // Records `code` in the result value under the name of error type `et`.
  void SetResultCode(int et, int code);
  void ReleaseTransfer();

  // "first-" or "first-last" (end byte included); empty when no range applies. An `end`
  // of UINT64_MAX asks to the end of the file ("first-", also from byte 0).
  static std::string RangeText(uint64_t start, uint64_t end);

  // Fields set by owners before Add, and read by the manager.
  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& Url() const { return url_; }
  void SetMethod(int method) { method_ = method; }
  int Method() const { return method_; }
  void SetRange(uint64_t start, uint64_t end) {
    rangeStart_ = start;
    rangeEnd_ = end;
  }
  uint64_t RangeStart() const { return rangeStart_; }
  uint64_t RangeEnd() const { return rangeEnd_; }
  void SetPostSize(uint64_t size) { postSize_ = size; }
  int AttemptCount() const { return attempts_; }
  void ResetAttemptCount() { attempts_ = 0; }
  bool IsStarted() const { return started_; }
  void SetStarted(bool started) { started_ = started; }
  ProtoValue& Result() { return result_; }
  const ProtoValue& Result() const { return result_; }
  int Retries() const { return retries_; }
  void SetRetries(int retries) { retries_ = retries; }
  void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
  // Marks the request to start again only after the retry wait (the mark's tick is now).
  void MarkForRetry();
  void ClearRetryMark() { retryMarked_ = false; }
  bool HasRetryMark() const { return retryMarked_; }
  uint32_t ActivityTick() const { return activityTick_; }
  void SetActivityTick(uint32_t tick) { activityTick_ = tick; }
  int IdleTimeout() const { return idleTimeout_; }
  void SetIdleTimeout(int ms) { idleTimeout_ = ms; }
  bool IsRedirected() const { return redirected_; }
  const std::vector<std::string>& ConnectTo() const { return connectTo_; }
  CHttpMgr* Manager() const { return manager_; }
  void SetManager(CHttpMgr* manager) { manager_ = manager; }
  CCurlWorkshop* Workshop() const { return workshop_; }
  void SetWorkshop(CCurlWorkshop* workshop) { workshop_ = workshop; }
  const CRefPtr<CCurlHttp>& Transfer() const { return transfer_; }
  void SetTransfer(const CRefPtr<CCurlHttp>& transfer) { transfer_ = transfer; }

 private:
  CRefPtr<CCurlHttp> transfer_;
  CHttpMgr* manager_;
  CCurlWorkshop* workshop_;
  std::vector<std::string> connectTo_;
  std::vector<std::pair<std::string, std::string>> formFields_;
  std::string url_;
  int method_ = 1;
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = 0;
  uint64_t postSize_ = 0;
  int attempts_ = 0;
  bool started_ = false;
  ProtoValue result_;
  int retries_ = 2;
  int connectTimeoutMs_ = 5000;
  bool retryMarked_ = false;
  uint32_t retryTick_ = 0;
  uint32_t activityTick_ = 0;
  int idleTimeout_ = 0;
  bool redirected_ = false;
};
