// CNetToolThread: runs the network diagnostics one at a time, in the order they were
// added, on a worker thread that exists only while there is work. Results arrive on
// the main thread through each task's completion function.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/base/Singleton.h"
#include "commonlib/net/NetToolTask.h"
#include "commonlib/thread/SimpleThread.h"

class CNetToolThread : public CSimpleThread, public CSingleton<CNetToolThread> {
 public:
  // Each returns whether the worker runs; a host shorter than 3 characters (or a
  // null context for a lookup) is refused and queues nothing.
  bool AddPing(const std::string& host, void* context, NetToolCompletion completion);
  bool AddTraceRoot(const std::string& host, void* context, NetToolCompletion completion);
  // With empty `servers` the public resolvers of the settings are asked.
  bool AddNSLookUp(void* context, const std::string& host, NetToolCompletion completion);
  bool AddNSLookUp(void* context, const std::string& host, const std::string& servers, NetToolCompletion completion);

  void Run() override;
  // Tasks waiting (not counting the one running).
  size_t QueuedCount();

 protected:
  // Stopping ends the running diagnostic at once; queued ones are dropped unrun.
  void WakeForStop() override;

 private:
  friend class CSingleton<CNetToolThread>;
  CNetToolThread() = default;
  ~CNetToolThread() override;

  bool Add(std::unique_ptr<CNetToolTask> task);
  std::unique_ptr<CNetToolTask> TakeNext();

  std::mutex queueLock_;
  std::deque<std::unique_ptr<CNetToolTask>> queue_;
  CNetToolTask* running_ = nullptr;
  // The worker has not yet seen the queue empty; guarded by queueLock_.
  bool workerActive_ = false;
  // Serialises starting and joining the worker between adding threads.
  std::mutex startLock_;
};
