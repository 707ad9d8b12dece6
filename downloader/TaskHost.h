// What a download task needs from the engine around it, handed to it instead of
// fetched: the HTTP stack its sources use, the clock, and the host (the queue) that
// keeps its log, routes its sources' events to it and retires it when it has ended.
#pragma once

#include <cstdint>

#include "commonlib/base/TickCount.h"
#include "downloader/TaskDownloadLog.h"

class CCurlWorkshop;
class CDownloadPeer;
class CDownloadTask;
class CHttpMgr;

class ITaskHost {
 public:
  virtual ~ITaskHost() = default;
  // Keeps the task's log until its report hands it back.
  virtual void KeepLog(const TaskDownloadLogPtr& log) = 0;
  // The events of `source` go to `task` from now on, until UnrouteSource.
  virtual void RouteSource(CDownloadPeer* source, CDownloadTask* task) = 0;
  virtual void UnrouteSource(CDownloadPeer* source) = 0;
  // The task has ended: it leaves the list and is freed later (it may still be on
  // the call stack).
  virtual void RetireTask(CDownloadTask* task) = 0;
};

struct TaskEnvironment {
  CCurlWorkshop* workshop = nullptr;
  CHttpMgr* manager = nullptr;
  ITaskHost* host = nullptr;
  uint32_t (*clock)() = &platform::TickCount;
};
