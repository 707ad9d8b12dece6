// The engine's run on the main loop and what it leaves to tell.
#include "EngineRun.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MirrorSources.h"
#include "ProgressLine.h"
#include "SideProbe.h"
#include "StdoutStream.h"
#include "UrlProbes.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/TerminationSignals.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/FileUtils.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/ResumeCheck.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFiles.h"
#include "downloader/TaskMetaFile.h"

namespace {

std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnResize(int) { g_resized = true; }

// SIGWINCH only marks the resize; the main thread looks for the mark on its tick.
void WatchResizes() {
  struct sigaction action = {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

// A probe beside the engine stops the run when the source cannot serve this file.
bool ProbeStopsTheRun(const ProbeResult& probe, uint64_t size) {
  return !probe.ok || (probe.size != 0 && probe.size != size);
}

// The bytes the resume record of the output says are already there, read as the engine
// reads it for a task of `url`; 0 without a record the engine would resume from.
uint64_t ResumedBytes(const GetOptions& options, const std::string& url, bool blocks) {
  const CTaskFiles files(GetParentDir(options.out), GetFileName(options.out));
  CTaskMetaFile meta;
  TaskRecordFields fields;
  TaskDownloadLog earlier(nullptr);
  if (options.size == 0 ||
      !ReadResumableRecord(files, {options.size, options.md5, url}, meta, fields, earlier, blocks)) {
    return 0;
  }
  return options.size - std::min<uint64_t>(MissingUpTo(fields.gaps, options.size - 1), options.size);
}

CEngineRun* RunOf(uint64_t self) { return reinterpret_cast<CEngineRun*>(self); }

}  // namespace

CEngineRun::CEngineRun(const GetOptions& options, CProgressLine& progress, std::atomic<int>& signal,
                       std::shared_ptr<const CBlockList> blocks)
    : options_(options), progress_(progress), signal_(signal), blocks_(std::move(blocks)) {}

CEngineRun::~CEngineRun() = default;

void CEngineRun::OnProgress(uint64_t self, uint64_t total, uint64_t completed, uint32_t speed) {
  CEngineRun* run = RunOf(self);
  run->PumpOutput();
  // No status line for a run its probe may still call off at once.
  if (run->sideProbe_ != nullptr && run->sideProbe_->Pending() && completed == 0) return;
  const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(run->options_.out);
  run->progress_.Update(total, completed, speed, task != nullptr ? task->SourceCount() : 0);
}

void CEngineRun::OnNotice(uint64_t self, const std::string& line) { RunOf(self)->progress_.Note(line); }

void CEngineRun::OnCompleted(uint64_t self, int32_t et, int32_t ec, const std::string& md5) {
  EngineOutcome& outcome = RunOf(self)->outcome_;
  outcome.ended = true;
  outcome.et = et;
  outcome.ec = ec;
  outcome.md5 = md5;
  // The task is still listed while its completion is told.
  if (const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(RunOf(self)->options_.out)) {
    outcome.fileError = task->FileError();
    outcome.sourceFailures = task->SourceFailures();
    outcome.completed = task->GetCompletedSize();
    outcome.size = task->ExpectedSize();
  }
  platform::QuitMessageLoop(0);
}

void CEngineRun::Stop() {
  CDownloadTaskQueue::Instance().CancelDownloadFile(options_.urls.front(), options_.out);
  platform::QuitMessageLoop(0);
}

void CEngineRun::StartSideProbe() {
  sideProbe_ = std::make_unique<CSideProbe>();
  sideProbe_->Start(sources_->url, sources_->addresses, ProbeSettingsOf(options_, plan_->deadline),
                    [this](const ProbeResult& probe) {
                      if (!probe.note.empty()) progress_.Note("lmxq-get: " + probe.note);
                      if (signal_.load() != 0 || !ProbeStopsTheRun(probe, options_.size)) return;
                      // Bytes that land say more than a probe that failed beside them.
                      const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(options_.out);
                      if (task != nullptr && task->GetCompletedSize() > outcome_.resumed) return;
                      outcome_.stoppedBy = probe;
                      if (!outcome_.ended) Stop();
                    });
}

void CEngineRun::TakeAnsweredMirrors() {
  if (plan_->probes == nullptr || sources_->pending.empty()) return;
  CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(options_.out);
  if (task == nullptr) return;
  std::vector<size_t>& pending = sources_->pending;
  const auto answered = std::remove_if(pending.begin(), pending.end(), [&](size_t i) {
    ProbeResult mirror;
    if (!plan_->probes->Answered(i, mirror)) return false;
    const std::string& url = options_.urls[i];
    if (const std::string why = MirrorRefusal(mirror, task->ExpectedSize()); !why.empty()) {
      progress_.Note(LeftOutLine(url, why));
    } else if (options_.maxSources == 0 || task->SourceCount() < options_.maxSources) {
      AddExtraSources(*task, {{url, ""}});
      sources_->mirrors.push_back(url);
      outcome_.sourceCount = task->SourceCount();
    }
    return true;
  });
  pending.erase(answered, pending.end());
}

void CEngineRun::PumpOutput() {
  if (plan_->stream == nullptr || outcome_.outputFailed) return;
  const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(options_.out);
  if (task == nullptr) return;
  if (!plan_->stream->Pump(dataFile_, task->BookedEnd())) {
    outcome_.outputFailed = true;
    if (!outcome_.ended) Stop();
  }
}

void CEngineRun::AfterTheLoop() {
  if (sideProbe_ == nullptr) return;
  // A run the engine gave up on is told as the probe found it, as when the probe ran
  // first: a server that ignores ranges still gets its plain stream.
  if (outcome_.Failed() && !outcome_.stoppedBy && signal_.load() == 0 && outcome_.completed <= outcome_.resumed) {
    if (const ProbeResult probe = sideProbe_->Wait(); ProbeStopsTheRun(probe, options_.size)) {
      outcome_.stoppedBy = probe;
    }
  }
  sideProbe_->Abandon();
}

platform::TimerId CEngineRun::StartTimeLimit() {
  if (options_.maxTimeMs == 0) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(plan_->deadline - Clock::now()).count();
  timeLimit_ = platform::SetTimer(static_cast<unsigned>(std::max<long long>(left, 1)), [this] {
    platform::KillTimer(timeLimit_);
    if (outcome_.ended || signal_.load() != 0) return;
    outcome_.timedOut = true;
    Stop();
  });
  return timeLimit_;
}

EngineOutcome CEngineRun::Run(Sources& sources, const EnginePlan& plan, std::string& failure) {
  outcome_ = {};
  sources_ = &sources;
  plan_ = &plan;
  dataFile_ = CTaskFiles(GetParentDir(options_.out), GetFileName(options_.out)).DataFile();
  CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  // The first signal cancels the task, so that its record is saved for the next run.
  const platform::TerminationSignals terminationSignals(
      [this](int signalNumber) {
        if (signal_.exchange(signalNumber) == 0) Stop();
      },
      {SIGINT, SIGTERM, SIGHUP});
  if (!terminationSignals.Installed()) {
    failure = std::string("signal pipe: ") + std::strerror(errno);
    return outcome_;
  }
  outcome_.resumed = ResumedBytes(options_, sources.url, blocks_ != nullptr);
  if (outcome_.resumed > 0) progress_.Resuming(outcome_.resumed, options_.size);

  InitMainThreadTasks();
  queue.StartEngine();
  queue.SetCallbacks(&OnProgress, &OnCompleted);
  queue.SetNoticeCallback(&OnNotice);
  const platform::TimerId service = platform::SetTimer(500, [&queue] {
    if (CHttpMgr* manager = queue.GetHttpMgr()) manager->ServiceTick();
  });
  // A resized terminal gets its status line drawn again to the new width; mirrors join
  // as their probes answer; standard output gets what was booked.
  WatchResizes();
  const platform::TimerId tick = platform::SetTimer(plan.stream != nullptr ? 20 : 100, [this] {
    if (g_resized.exchange(false)) progress_.Resize(CProgressLine::TerminalWidth(STDERR_FILENO));
    TakeAnsweredMirrors();
    PumpOutput();
  });
  const platform::TimerId timeLimit = StartTimeLimit();
  if (plan.probeBeside) StartSideProbe();
  const SourcePlan sourcePlan = PlanSources(sources.url, sources.addresses, sources.mirrors, options_.maxSources);
  queue.DownloadFile(options_.md5, options_.cdnHost, sources.url, sourcePlan.taskIps, options_.out,
                     plan.sizeFromAnswer ? std::nullopt : std::optional(options_.size),
                     reinterpret_cast<uint64_t>(this), options_.cdnMinSpeed, options_.TransferJson(),
                     TaskChecks{blocks_, options_.sha256});
  if (!outcome_.ended) {
    if (CDownloadTask* task = queue.FindTaskByPath(options_.out)) {
      AddExtraSources(*task, sourcePlan.extras);
      outcome_.sourceCount = task->SourceCount();
    }
    platform::RunMessageLoop();
  }
  outcome_.seconds = std::chrono::duration<double>(Clock::now() - plan.started).count();
  platform::KillTimer(timeLimit);
  platform::KillTimer(tick);
  platform::KillTimer(service);
  AfterTheLoop();
  queue.StopEngine();
  ShutdownMainThreadTasks();
  return outcome_;
}
