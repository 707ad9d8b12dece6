// CDownloadTaskQueue: engine start and stop, the application's two calls, the
// one-second timer and the routing of source events to tasks.
#include "downloader/DownloadTaskQueue.h"

#include <algorithm>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/util/FileUtils.h"
#include "downloader/DownloadEventCenter.h"
#include "downloader/DownloadPeer.h"
#include "downloader/TaskFiles.h"

// Owns the running tasks, one per final path, and drives them from two sides: a repeating timer
// steps each task, and source events are looked up by source and handed to the owning task. A
// request builds a task, lists it and starts it. A task that ends is moved from the running list
// to a finished list and destroyed in a later call, so its own methods can return first. The
// engine must be started before the first request, because a new task copies the engine's
// pointers.
static constexpr const char* kLogModule = ".\\downloader\\DownloadTaskQueue";

namespace {
constexpr int kEngineRequestLimit = 10;
constexpr unsigned kEngineTimerMs = 1000;
}  // namespace

CDownloadTaskQueue::CDownloadTaskQueue() = default;

// After StopEngine both engine pointers are null and the listed tasks are destroyed by the final
// clear. Otherwise release() gives them up first, and the clear only drops null pointers.
CDownloadTaskQueue::~CDownloadTaskQueue() {
  logs_.clear();
  finished_.clear();
  // Tasks still listed at exit are left alone while the engine runs: their sources
  // belong to a stack that is being torn down with the process.
  if (httpMgr_ != nullptr || workshop_ != nullptr) {
    for (auto& task : tasks_) task.release();
  }
  tasks_.clear();
}

// Reaches only tasks made afterwards, since DownloadFile copies the pointers into each new task.
void CDownloadTaskQueue::SetCallbacks(DownloadProgressCallback progress, DownloadCompletionCallback completion) {
  progress_ = progress;
  completion_ = completion;
}

// Each part is made only when it is absent, so a repeated call adds no second thread, timer or
// listener.
bool CDownloadTaskQueue::StartEngine() {
  if (workshop_ == nullptr) {
    workshop_ = std::make_unique<CCurlWorkshop>();
    workshop_->Init();
    workshop_->StartThread();
  }
  if (httpMgr_ == nullptr) httpMgr_ = std::make_unique<CHttpMgr>(kEngineRequestLimit);
  DownloadEventCenter& center = DownloadEventCenter::Instance();
  if (!center.IsRunning()) {
    center.SetTimerId(platform::SetTimer(kEngineTimerMs, [] { CDownloadTaskQueue::Instance().OnTimer(); }));
    center.AddListener(this);
    center.SetRunning(true);
  }
  return true;
}

bool CDownloadTaskQueue::StopEngine() {
  DownloadEventCenter& center = DownloadEventCenter::Instance();
  // The timer and the listener go first, so neither can call into a task while the workshop and
  // the manager are being taken down.
  if (center.IsRunning()) {
    platform::KillTimer(center.GetTimerId());
    center.SetTimerId(0);
    center.RemoveListener(this);
    center.SetRunning(false);
  }
  if (workshop_ != nullptr) {
    workshop_->DestroyThread(-1);
    workshop_->UnInit();
    workshop_.reset();
  }
  if (httpMgr_ != nullptr) {
    httpMgr_->DropAll();
    httpMgr_.reset();
  }
  finished_.clear();
  endedPaths_.clear();
  return true;
}

// The result is true on every path and says nothing about the download itself; a task's end is
// told through the completion callback. When the path is already being downloaded, the other
// arguments are dropped.
bool CDownloadTaskQueue::DownloadFile(const std::string& taskKey, const std::string& cdnHost, const std::string& url,
                                      const std::string& ipListText, const std::string& fullName,
                                      std::optional<uint64_t> expectedSize, uint64_t ownerContext, uint64_t cdnMinSpeed,
                                      const std::string& extraInfoJson, const TaskChecks& checks) {
  const std::string finalPath = CTaskFiles::FinalPathOf(fullName);
  if (CDownloadTask* running = FindTaskByPath(finalPath)) {
    // A second task would write the same data file; the running one carries on.
    LMXQ_ERRO("下载任务已存在，保留正在运行的任务 %s url:%s", finalPath.c_str(), running->GetUrl().c_str());
    return true;
  }
  // The path is active again, so it must no longer count as ended when a cancel looks it up.
  endedPaths_.erase(finalPath);
  auto task = std::make_unique<CDownloadTask>(Environment(), url, ipListText, cdnHost, cdnMinSpeed, fullName, taskKey,
                                              expectedSize, extraInfoJson);
  task->SetOwnerContext(ownerContext);
  task->SetCallbacks(progress_, completion_);
  task->SetNoticeCallback(notice_);
  task->SetChecks(checks);
  CDownloadTask* raw = task.get();
  // Listed before it starts: StartTask may end the task at once, and RetireTask finds only listed
  // tasks. `raw` is taken earlier because the move empties `task`.
  AddToList(std::move(task));
  raw->StartTask();
  return true;
}

bool CDownloadTaskQueue::AddToList(std::unique_ptr<CDownloadTask> task) {
  if (FindTaskByPath(task->GetFinalPath()) != nullptr) return false;
  LMXQ_ERRO("添加下载任务 url:%s", task->GetUrl().c_str());
  tasks_.push_back(std::move(task));
  return true;
}

bool CDownloadTaskQueue::CancelDownloadFile(const std::string& url, const std::string& fullName) {
  finished_.clear();
  CDownloadTask* task = FindTaskByPath(CTaskFiles::FinalPathOf(fullName));
  // An ended task is an ordinary case for a late cancel and is logged as information; a path that
  // is not known at all is logged as an error.
  if (task == nullptr && endedPaths_.count(CTaskFiles::FinalPathOf(fullName)) != 0) {
    LMXQ_INFO("CancelDownloadFile 未找到对应task %s（任务已结束）", fullName.c_str());
    return true;
  }
  if (task == nullptr) {
    LMXQ_ERRO("CancelDownloadFile 未找到对应task %s", fullName.c_str());
    return true;
  }
  task->LogPause();
  task->StopTask();
  // OnTaskCompleted has the host retire the task, but a cancel goes through StopTask and so
  // retires it here.
  RetireTask(task);
  return true;
}

// Compares the text exactly, so callers convert a name with FinalPathOf first. Finished tasks are
// not searched.
CDownloadTask* CDownloadTaskQueue::FindTaskByPath(const std::string& finalPath) const {
  for (const auto& task : tasks_) {
    if (task->GetFinalPath() == finalPath) return task.get();
  }
  return nullptr;
}

// The pointers are lent, not owned, and are those of this moment: null before StartEngine.
TaskEnvironment CDownloadTaskQueue::Environment() {
  TaskEnvironment env;
  env.workshop = workshop_.get();
  env.manager = httpMgr_.get();
  env.host = this;
  return env;
}

void CDownloadTaskQueue::RetireTask(CDownloadTask* task) {
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->get() != task) continue;
    endedPaths_.insert(task->GetFinalPath());
    // Ownership moves before the erase, which would otherwise destroy a task that may still be
    // running the call that ended it.
    finished_.push_back(std::move(*it));
    tasks_.erase(it);
    return;
  }
}

void CDownloadTaskQueue::OnTimer() {
  finished_.clear();
  // Tick can end tasks and so change tasks_, which would invalidate an iterator over it. The loop
  // walks a copy and compares each pointer with the live list before using it. With A and B
  // copied, if A's step retires B, B is skipped.
  std::vector<CDownloadTask*> snapshot;
  for (const auto& task : tasks_) snapshot.push_back(task.get());
  for (CDownloadTask* task : snapshot) {
    const bool listed = std::any_of(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
    if (!listed) continue;  // ended during this pass
    if (task->Tick()) continue;
    LMXQ_ERRO("下载任务，找不到任何源！！url:%s", task->GetUrl().c_str());
    task->OnTaskCompleted(kTaskCodeNoSource);
    // Ends at most one task without sources per pass. If A of A, B and C returns false, B and C
    // get their next step at the following timer call.
    break;
  }
}

void CDownloadTaskQueue::OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& payload) {
  // Sources send their events synchronously from their own calls; a source that has
  // been retired is no longer routed and its event is dropped.
  auto* source = reinterpret_cast<CDownloadPeer*>(static_cast<intptr_t>(payload["peer"].integer()));
  // The pointer from the payload serves only as a lookup key until owners_ confirms it, so an
  // unknown source is never dereferenced.
  const auto owner = owners_.find(source);
  if (owner == owners_.end()) {
    LMXQ_ERRO("未找到对应peer %s", payload["task_key"].string().c_str());
    return;
  }
  CDownloadTask* task = owner->second;
  switch (type) {
    case kEventRangeCompleted:
      // For this event a and b carry the (et, ec) pair; a retry brings its pair in the payload
      // instead.
      task->OnRangeCompleted(source, a, b);
      break;
    case kEventBlocksWritten:
      task->OnBlocksWritten(source);
      break;
    case kEventSizeFound:
      task->OnSizeFound(source, static_cast<uint64_t>(payload["size"].integer()));
      break;
    case kEventSourceResolved:
      task->OnSourceResolved(source);
      break;
    case kEventSourceRedirected:
      task->OnSourceRedirected(payload["log_name"].string(), payload["location"].string());
      break;
    case kEventSourceRetry:
      task->OnSourceRetry(source, static_cast<int32_t>(payload["et"].integer()),
                          static_cast<int32_t>(payload["ec"].integer()),
                          static_cast<int32_t>(payload["times"].integer()));
      break;
    default:
      break;
  }
}

// The stored pointer keeps the log alive after its task is gone, until the log calls onFinished.
void CDownloadTaskQueue::AddLog(const TaskDownloadLogPtr& log) {
  log->onFinished = [this](const TaskDownloadLog* finished) { ReleaseLog(finished); };
  logs_.push_back(log);
}

void CDownloadTaskQueue::ReleaseLog(const TaskDownloadLog* log) {
  for (auto it = logs_.begin(); it != logs_.end(); ++it) {
    if (it->get() != log) continue;
    logs_.erase(it);
    return;
  }
}
