// The scheduler of one HTTP stack (main thread): starts at most `limit` requests at a
// time in the order they were added, restarts marked retries after their wait, ends
// requests that stay silent beyond their idle time-out, and routes the curl worker's
// notifications to the request that owns the notifying transfer.
#pragma once

#include <vector>

#include "commonlib/http/CurlListener.h"

class CHttpBase;

class CHttpMgr : public CurlListener {
 public:
  explicit CHttpMgr(int limit = 10);
  ~CHttpMgr() override;
  CHttpMgr(const CHttpMgr&) = delete;
  CHttpMgr& operator=(const CHttpMgr&) = delete;

  void OnDone(const CRefPtr<CCurlBase>& transfer, int code) override;
  void OnReceived(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) override;
  void OnSent(const CRefPtr<CCurlBase>& transfer, unsigned int bytes) override;
  void OnHeaders(const CRefPtr<CCurlBase>& transfer, int status, const ProtoValue& headers) override;
  void OnRemoved(const CRefPtr<CCurlBase>& transfer) override;
  void OnAdded(const CRefPtr<CCurlBase>& transfer) override;

  // Queues a request (a request carrying the retry mark waits for RetryTick).
  virtual void Add(CHttpBase* request);
  // Takes the request out; always true.
  virtual bool Remove(CHttpBase* request);

  void Schedule();
  // Clears the marks of due retries and schedules them (every service tick).
  void RetryTick();
  // Ends with (kUser, kIdleTimeOut) every request silent for longer than its idle time-out.
  void IdleCheck();
  // What the program's 500 ms service timer runs: the retry tick every time, the idle
  // check every other time (a second is fine enough for time-outs of many seconds).
  void ServiceTick();
  bool Contains(const CHttpBase* request) const;
  // At shutdown: forgets every request (and their links to this stack).
  void DropAll();

  int RunningCount() const { return running_; }
  size_t Size() const { return requests_.size(); }
  // Tests only: forces the running count (to see an impossible count recounted).
  void SetRunningCountForTest(int running) { running_ = running; }

 private:
  CHttpBase* FindByTransfer(const CRefPtr<CCurlBase>& transfer) const;

  std::vector<CHttpBase*> requests_;
  int limit_;
  int running_ = 0;
  unsigned serviceTicks_ = 0;
};
