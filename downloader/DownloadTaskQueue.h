// CDownloadTaskQueue: the download engine's front door. Holds the running tasks,
// starts and stops the engine's own HTTP stack and its one-second timer, receives the
// sources' events and routes each to the task that owns the source (a map kept by the
// tasks through ITaskHost). Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "commonlib/base/Singleton.h"
#include "downloader/DAEventListener.h"
#include "downloader/DownloadTask.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskHost.h"

class CCurlWorkshop;
class CHttpMgr;

class CDownloadTaskQueue : public DAEventListener, public ITaskHost, public CSingleton<CDownloadTaskQueue> {
 public:
  // Creates the engine's transfer worker and HTTP manager (limit 10) and the 1000 ms
  // timer, once. Always true.
  bool StartEngine();
  // Stops the timer, the worker and the manager. Always true.
  bool StopEngine();
  // The application's progress and completion functions, handed to every new task.
  void SetCallbacks(DownloadProgressCallback progress, DownloadCompletionCallback completion);
  // Where new tasks send their notices for the user (none: they are only logged).
  void SetNoticeCallback(DownloadNoticeCallback notice) { notice_ = notice; }

  // Starts a download, checked against `checks` besides its MD5 task key. A final path
  // that already has a task keeps that task and starts nothing. Without `expectedSize`
  // the first answer names it (a fresh download only; no record is read). Always true.
  bool DownloadFile(const std::string& taskKey, const std::string& cdnHost, const std::string& url,
                    const std::string& ipListText, const std::string& fullName, std::optional<uint64_t> expectedSize,
                    uint64_t ownerContext, uint64_t cdnMinSpeed, const std::string& extraInfoJson,
                    const TaskChecks& checks = {});
  // Stops and drops the task of `fullName`, keeping its data file and resume record;
  // no callback. Always true.
  bool CancelDownloadFile(const std::string& url, const std::string& fullName);

  bool AddToList(std::unique_ptr<CDownloadTask> task);
  CDownloadTask* FindTaskByPath(const std::string& finalPath) const;
  // The once-per-second step over all tasks.
  void OnTimer();
  void OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& payload) override;

  // What a task of this queue is made with: the engine's HTTP stack and this host.
  TaskEnvironment Environment();

  // ITaskHost
  void KeepLog(const TaskDownloadLogPtr& log) override { AddLog(log); }
  void RouteSource(CDownloadPeer* source, CDownloadTask* task) override { owners_[source] = task; }
  void UnrouteSource(CDownloadPeer* source) override { owners_.erase(source); }
  // Takes an ended task out of the list; it is freed from the timer (it may still be on
  // the call stack now).
  void RetireTask(CDownloadTask* task) override;

  // Keeps the log until its report hands it back.
  void AddLog(const TaskDownloadLogPtr& log);
  void ReleaseLog(const TaskDownloadLog* log);
  size_t LogCount() const { return logs_.size(); }
  size_t TaskCount() const { return tasks_.size(); }

  CCurlWorkshop* GetWorkshop() const { return workshop_.get(); }
  CHttpMgr* GetHttpMgr() const { return httpMgr_.get(); }

 private:
  friend class CSingleton<CDownloadTaskQueue>;
  CDownloadTaskQueue();
  ~CDownloadTaskQueue() override;

  std::list<std::unique_ptr<CDownloadTask>> tasks_;
  std::list<std::unique_ptr<CDownloadTask>> finished_;
  // Final paths of the tasks that ended here (until a new task takes the path): their
  // owner cancelling them afterwards is no error.
  std::unordered_set<std::string> endedPaths_;
  std::list<TaskDownloadLogPtr> logs_;
  // Which task each running source belongs to.
  std::unordered_map<CDownloadPeer*, CDownloadTask*> owners_;
  std::unique_ptr<CCurlWorkshop> workshop_;
  std::unique_ptr<CHttpMgr> httpMgr_;
  DownloadProgressCallback progress_ = nullptr;
  DownloadCompletionCallback completion_ = nullptr;
  DownloadNoticeCallback notice_ = nullptr;
};
