// CNetToolThread: the FIFO and the worker. A task added while the worker is ending
// still runs: the worker leaves only after marking itself inactive under the lock,
// and an add that finds it inactive joins the old thread and starts a new one.
#include "commonlib/net/NetToolThread.h"

#include "commonlib/net/NSLookUpTask.h"
#include "commonlib/net/PingTask.h"
#include "commonlib/net/TraceRootTask.h"

namespace {
constexpr size_t kMinHostLength = 3;
}  // namespace

CNetToolThread::~CNetToolThread() { DestroyThread(100); }

bool CNetToolThread::AddPing(const std::string& host, void* context, NetToolCompletion completion) {
  if (host.size() < kMinHostLength) return false;
  return Add(std::make_unique<CPingTask>(host, completion, context));
}

bool CNetToolThread::AddTraceRoot(const std::string& host, void* context, NetToolCompletion completion) {
  if (host.size() < kMinHostLength) return false;
  return Add(std::make_unique<CTraceRootTask>(host, completion, context));
}

bool CNetToolThread::AddNSLookUp(void* context, const std::string& host, NetToolCompletion completion) {
  return AddNSLookUp(context, host, "", completion);
}

bool CNetToolThread::AddNSLookUp(void* context, const std::string& host, const std::string& servers,
                                 NetToolCompletion completion) {
  if (context == nullptr || host.size() < kMinHostLength) return false;
  return Add(std::make_unique<CNSLookUpTask>(host, servers, completion, context));
}

bool CNetToolThread::Add(std::unique_ptr<CNetToolTask> task) {
  std::lock_guard<std::mutex> start(startLock_);
  bool needWorker = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.push_back(std::move(task));
    needWorker = !workerActive_;
    workerActive_ = true;
  }
  if (!needWorker) return true;
  // A worker that already left its loop may not have ended yet; let it end first.
  if (HasThread()) DestroyThread(-1);
  if (StartThread()) return true;
  std::lock_guard<std::mutex> lock(queueLock_);
  workerActive_ = false;
  return false;
}

std::unique_ptr<CNetToolTask> CNetToolThread::TakeNext() {
  std::lock_guard<std::mutex> lock(queueLock_);
  running_ = nullptr;
  if (IsStopping()) queue_.clear();
  if (queue_.empty()) {
    workerActive_ = false;
    return nullptr;
  }
  std::unique_ptr<CNetToolTask> task = std::move(queue_.front());
  queue_.pop_front();
  running_ = task.get();
  return task;
}

void CNetToolThread::Run() {
  while (std::unique_ptr<CNetToolTask> task = TakeNext()) {
    task->Run();
    // the task is deleted outside the lock; WakeForStop no longer sees it once
    // TakeNext has cleared running_
    std::lock_guard<std::mutex> lock(queueLock_);
    running_ = nullptr;
  }
}

size_t CNetToolThread::QueuedCount() {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

void CNetToolThread::WakeForStop() {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (running_ != nullptr) running_->Cancel();
}
