// The curl worker of one HTTP stack: a thread that owns a libcurl multi handle,
// takes transfers from the main thread through an add and a remove queue, drives them
// with curl_multi_poll (woken at once by AddRequest, RemoveRequest and a stop, so it
// sleeps while idle and reacts within milliseconds) and posts their added / removed /
// done notifications to the main thread. Connections are reused across transfers
// through the multi handle's connection cache.
#pragma once

#include <curl/curl.h>

#include <deque>
#include <mutex>
#include <vector>

#include "commonlib/http/CurlBase.h"
#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/SimpleThread.h"

class CCurlWorkshop : public CSimpleThread {
 public:
  CCurlWorkshop();
  ~CCurlWorkshop() override;

  // Main thread. Creates the multi handle (once).
  bool Init();
  // Main thread, after DestroyThread: releases every transfer's easy handle and the
  // multi handle, without notifications.
  void UnInit();
  // Main thread. False before Init and after UnInit. Queuing a transfer cancels an
  // earlier removal of it that the worker has not processed yet.
  bool AddRequest(const CRefPtr<CCurlBase>& transfer);
  bool RemoveRequest(const CRefPtr<CCurlBase>& transfer);

  void Run() override;

 protected:
  void WakeForStop() override;

 private:
  using TransferList = std::vector<CRefPtr<CCurlBase>>;

  // One pass: queues, wait for sockets or a wake-up, perform. True while transfers run.
  bool Perform();
  void SyncQueues();
  int CollectDone();
  void Wake();

  std::mutex lock_;
  CURLM* multi_ = nullptr;
  std::deque<CRefPtr<CCurlBase>> addQueue_;
  std::deque<CRefPtr<CCurlBase>> removeQueue_;
  // Worker thread only (and UnInit after the thread ended).
  TransferList running_;
  TransferList cleanup_;
};
