// CDownloadTask: start and resume, stop and end, the per-second tick, the resume
// record and the task's statistics. What the task does with its sources' runs is in
// DownloadTaskRuns.cpp; what vouches for the bytes (hashes, block checks, versions) in
// DownloadTaskChecks.cpp.
#include "downloader/DownloadTask.h"

#include <algorithm>
#include <cassert>
#include <filesystem>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/ResumeCheck.h"
#include "downloader/TaskClaim.h"
#include "downloader/TaskLogLines.h"
#include "downloader/TaskStatistics.h"
#include "downloader/logger/DownloadReport.h"
#include "downloader/peer/HttpDownloadPeer.h"

static constexpr const char* kLogModule = ".\\downloader\\DownloadTask";

CDownloadTask::CDownloadTask(const TaskEnvironment& env, const std::string& url, const std::string& ipListText,
                             const std::string& cdnHost, uint64_t cdnMinSpeed, const std::string& fullName,
                             const std::string& taskKey, std::optional<uint64_t> expectedSize,
                             const std::string& extraInfoJson)
    : env_(env),
      log_(std::make_shared<TaskDownloadLog>(this)),
      versions_(std::make_shared<CFileVersions>()),
      url_(url),
      taskKey_(taskKey),
      files_(GetParentDir(fullName), GetFileName(fullName)),
      cdnHost_(cdnHost),
      cdnMinSpeed_(cdnMinSpeed),
      startTick_(env.clock()),
      sizeFromAnswer_(!expectedSize),
      expectedSize_(expectedSize.value_or(0)),
      scheduler_(expectedSize_),
      sources_(env, this, {files_.DataFile(), taskKey, expectedSize_, extraInfoJson, versions_}),
      verifier_(taskKey, [this] { OnHashed(); }) {
  if (!extraInfoJson.empty()) ParseJson(extraInfoJson, log_->information);
  if (log_->information.type() != ProtoValue::TYPE_OBJECT) log_->information = ProtoValue(ProtoValue::TYPE_OBJECT);
  log_->information["file_name"] = GetFileName(fullName);
  LMXQ_INFO("CDownloadTask::CDownloadTask full_name:%s", fullName.c_str());
  if (!ipListText.empty()) {
    SplitBySemicolonA(ipListText, ipList_);
    std::sort(ipList_.begin(), ipList_.end());
  }
  if (env_.host != nullptr) env_.host->KeepLog(log_);
}

CDownloadTask::~CDownloadTask() {
  checker_.Stop();
  verifier_.Stop();
  sources_.RetireAll();
  if (log_) log_->owner = nullptr;
}

void CDownloadTask::SetChecks(const TaskChecks& checks) {
  if (checks.blocks && checks.blocks->FileSize() != expectedSize_) {
    LMXQ_ERRO("块列表描述 %llu 字节，任务大小 %llu，不用它 %s",
              static_cast<unsigned long long>(checks.blocks->FileSize()),
              static_cast<unsigned long long>(expectedSize_), GetFinalPath().c_str());
  } else {
    scheduler_.SetBlockList(checks.blocks);
  }
  verifier_.ExpectSha256(checks.sha256);
}

bool CDownloadTask::SetPhase(TaskPhase next) {
  if (!IsTaskPhaseMove(phase_, next)) {
    LMXQ_ERRO("任务状态 %s -> %s 不允许 %s", TaskPhaseName(phase_), TaskPhaseName(next), GetFinalPath().c_str());
    assert(!"a task phase move its table does not allow");
    return false;
  }
  LMXQ_INFO("任务状态 %s -> %s %s", TaskPhaseName(phase_), TaskPhaseName(next), GetFinalPath().c_str());
  phase_ = next;
  return true;
}

bool CDownloadTask::StartTask() {
  if (phase_ != TaskPhase::kIdle) {
    LMXQ_ERRO("StartTask error 状态错误 %s", GetFinalPath().c_str());
    return false;
  }
  SetPhase(TaskPhase::kStarting);
  startTick_ = env_.clock();
  watch_.Start(startTick_);
  loop_.Reset();
  scheduler_.JudgeFrom(0);
  sources_.RetireAll();
  scheduler_.Forget();
  madeDataFile_ = false;
  if (!ClaimFiles()) return false;
  // Reading the record also names where it is saved. A record or a target cannot be
  // held against a size not known yet: a task that asks for it starts afresh.
  const bool loaded = LoadMeta() && !sizeFromAnswer_;
  log_->AddLogLine("任务状态", FormatW("开始下载:%s", url_.c_str()));

  if (loaded) return StartDownloading();
  scheduler_.Forget();
  if (!sizeFromAnswer_ && CheckFoundTarget()) return true;
  return StartFresh();
}

bool CDownloadTask::ClaimFiles() {
  const int32_t refused =
      ClaimTaskFiles(files_, sizeFromAnswer_ ? std::nullopt : std::optional(expectedSize_), lock_, fileError_);
  if (refused != 0) OnTaskCompleted(refused);
  return refused == 0;
}

bool CDownloadTask::StartFresh() {
  // A data file found here (its record lost or refused) is another run's and stays.
  std::error_code error;
  const bool made = !std::filesystem::exists(std::filesystem::symlink_status(files_.DataFile(), error));
  if (!files_.CreateEmptyFile(expectedSize_, &fileError_)) {
    LMXQ_ERRO("创建空文件失败 %s %lld", files_.DataFile().c_str(), static_cast<long long>(expectedSize_));
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  madeDataFile_ = made;
  if (!sizeFromAnswer_) scheduler_.MarkAllMissing();
  return StartDownloading();
}

bool CDownloadTask::StartDownloading() {
  // Without the thread the caller reads the file itself afterwards, as before.
  scheduler_.SetHashing(verifier_.Follow(files_.DataFile()));
  if (scheduler_.ChecksBlocks() && !StartBlockChecks()) return false;
  verifier_.Advance(scheduler_.BookedEnd());
  if (scheduler_.IsComplete()) {
    LMXQ_INFO("任务完成，无需开始下载 %s", GetFinalPath().c_str());
    FinishWhenHashed();
    return true;
  }
  SetPhase(TaskPhase::kDownloading);
  StartSources();
  return true;
}

void CDownloadTask::StartSources() {
  // Every source is listed before the first runs are handed out: the first requests of
  // a small file split it between all of them.
  sources_.Add(sources_.MakeHttp(url_, false));
  log_->AddLogLine("选取源", FormatW("选取域名源：%s", GetHostFromUrl(url_).c_str()));
  const uint16_t port = static_cast<uint16_t>(GetPortFromUrl(url_));
  for (const std::string& address : CTaskSources::PickAddresses(ipList_, sourceLimit_ - 1)) {
    auto peer = sources_.MakeHttp(url_, true);
    peer->SetIp(address, port);
    log_->AddLogLine("选取源", FormatW("选取IP源：%s", address.c_str()));
    LMXQ_INFO("添加ip peer url:%s ip:%s", url_.c_str(), address.c_str());
    sources_.Add(std::move(peer));
  }
  for (const auto& [url, address] : addedSources_) sources_.Add(MakeAddedSource(url, address));
  for (size_t i = 0; i < sources_.Count() && Running(); ++i) DownloadNextEmptyBlock();
}

bool CDownloadTask::AskForTheSize() {
  if (!scheduler_.Blocks().empty()) return false;  // a source is asking already
  if (sources_.Count() == 0) {
    LMXQ_ERRO("没有源可以得知文件大小 %s", GetFinalPath().c_str());
    OnTaskCompleted(kTaskCodeNoSource);
    return false;
  }
  std::vector<CDownloadPeer*> idle;
  for (const auto& source : sources_.List()) {
    if (!source->IsBusy()) idle.push_back(source.get());
  }
  for (CDownloadPeer* source : idle) {
    if (!Running() || !HasSource(source)) return false;
    // One block at first: once the size is known the run takes its share of the file.
    if (StartRun(source, 0, kHttpBlockSize - 1, kRequestToTheEnd)) return true;
  }
  return false;
}

void CDownloadTask::OnSizeFound(CDownloadPeer* source, uint64_t size) {
  if (!sizeFromAnswer_ || !Running() || !HasSource(source) || scheduler_.IsKnown()) return;
  LMXQ_INFO("文件大小 %llu 由源%s的应答得知 %s", static_cast<unsigned long long>(size),
            source->GetDisplayName().c_str(), GetFinalPath().c_str());
  expectedSize_ = size;
  sources_.SetExpectedSize(size);
  // The asking source may be writing the first bytes of its run already.
  const BlockRecord* run = source->Block();
  const uint64_t landing = run != nullptr ? std::min(size, run->last + 1) : 0;
  if (!files_.CreateEmptyFile(size, &fileError_, landing)) {
    LMXQ_ERRO("数据文件无法得到大小 %s %llu", files_.DataFile().c_str(), static_cast<unsigned long long>(size));
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return;
  }
  scheduler_.SizeFound(size);
  if (run != nullptr) {
    const uint64_t share = std::min(size, run->first + scheduler_.RunLengthFor(*source, sources_.List())) - 1;
    if (share > run->last) source->RaiseBlockEnd(share);
  }
  for (size_t i = 0; i < sources_.Count() && Running(); ++i) DownloadNextEmptyBlock();
}

bool CDownloadTask::StopTask() {
  if (!Running()) {
    LMXQ_ERRO("StopTask error 状态错误 %s", GetFinalPath().c_str());
    return false;
  }
  const bool nothingBooked = GetCompletedSize() == 0;
  SetPhase(TaskPhase::kIdle);
  for (const auto& source : sources_.List()) {
    if (source->IsHttp()) AddSourceTime(*log_, *source, env_.clock());
  }
  SaveMeta();
  sources_.RetireAll();
  scheduler_.Forget();
  checker_.Stop();
  verifier_.Stop();
  if (nothingBooked) RemoveFilesOfAnEmptyStart();
  // A completing task keeps its claim until its data file has been moved.
  if (resultStatus_ == TaskResult::kNone) lock_.Release();
  return true;
}

void CDownloadTask::RemoveFilesOfAnEmptyStart() {
  // Only while the claim is held: once it is let go, the files at these names may be
  // another engine's.
  if (!madeDataFile_ || resultStatus_ == TaskResult::kSucceeded || !lock_.IsHeld()) return;
  LMXQ_INFO("未下载任何数据，删除数据文件 %s", files_.DataFile().c_str());
  DeleteFileIfExists(files_.DataFile());
  files_.DeleteTempFiles();
  madeDataFile_ = false;
}

void CDownloadTask::OnTaskCompleted(int32_t code) {
  log_->AddLogLine("任务状态", FormatW("下载完成 code:%d", code));
  resultStatus_ = code == 0 ? TaskResult::kSucceeded : TaskResult::kFailed;
  StopTask();
  SetPhase(TaskPhase::kEnded);
  log_->ended = true;
  ProduceReport(log_);
  int32_t et = code == 0 ? 0 : http::kUser;
  if (code == 0 && !log_->foundComplete) et = files_.MoveToFinalPath();
  if (log_->foundComplete) {
    // The complete target stays as it is; files of an earlier attempt can only do harm
    // now (a record claiming a complete data file would move that file over the target).
    DeleteFileIfExists(files_.DataFile());
    files_.DeleteTempFiles();
  }
  lock_.Release();
  const int32_t ec = code;
  if (completion_ != nullptr) completion_(ownerContext_, et, ec, et == 0 ? digest_ : std::string());
  LMXQ_INFO("task:%s OnTaskCompleted:et %d,ec,%d", GetFinalPath().c_str(), et, ec);
  if (env_.host != nullptr) env_.host->RetireTask(this);
}

void CDownloadTask::LogPause() {
  log_->AddLogLine("任务状态", PauseLine(GetCompletedSize(), expectedSize_, sources_.HttpAverageSpeed()));
}

bool CDownloadTask::Tick() {
  sources_.FreeRetired();
  const uint32_t now = LoopNow();
  // Nothing to schedule while the hashing thread reads: no source is missing either.
  if (phase_ != TaskPhase::kDownloading) return true;
  if (watch_.NoSourceTooLong(now, sources_.Count())) return false;
  if (!scheduler_.IsKnown()) return true;  // the asking source's answer is awaited

  const uint64_t completed = GetCompletedSize();
  const uint32_t speed = sources_.SampleSpeeds();
  DropSourcesBelowFloor(now, speed);
  SwitchToCdnWhenSlow(now, completed);
  SaveMetaWhenDataFileChanged();
  if (completed < expectedSize_ && sources_.AnyIdle()) {
    LMXQ_INFO("%s 任务未完成，但还有空闲peer，开始调度下载", url_.c_str());
    DownloadNextEmptyBlock();
  }
  LMXQ_INFO("%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", url_.c_str(), static_cast<int>(speed),
            static_cast<long long>(completed), static_cast<long long>(expectedSize_),
            static_cast<int>(sources_.Count()));
  TraceLogger::Instance().Log(2, "%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", url_.c_str(),
                              static_cast<int>(speed), static_cast<long long>(completed),
                              static_cast<long long>(expectedSize_), static_cast<int>(sources_.Count()));
  if (progress_ != nullptr) progress_(ownerContext_, expectedSize_, completed, speed);
  return true;
}

void CDownloadTask::OnSourceResolved(CDownloadPeer* source) {
  if (source->IsHttp()) log_->AddLogLine("源解析", SourceResolvedLine(*static_cast<CHttpDownloadPeer*>(source)));
}

void CDownloadTask::OnSourceRedirected(const std::string& displayName, const std::string& location) {
  log_->AddLogLine("源重定向", FormatW("源%s重定向到:%s", displayName.c_str(), location.c_str()));
  LogNewestLine();
}

void CDownloadTask::OnSourceRetry(CDownloadPeer* source, int32_t et, int32_t ec, int32_t times) {
  if (!source->IsHttp()) return;
  log_->AddLogLine("源重试",
                   FormatW("下载源%s 第%d次重试 et:%d ec:%d", source->GetDisplayName().c_str(), times, et, ec));
}

void CDownloadTask::SaveMetaWhenDataFileChanged() {
  int64_t fileTime = 0;
  if (Running() && GetFileModifiedTime(files_.DataFile(), fileTime) && fileTime != savedFileTime_) SaveMeta();
}

void CDownloadTask::LogNewestLine() { LMXQ_INFO("%s", log_->LastLine().c_str()); }

void CDownloadTask::FillTaskStats() {
  const uint64_t elapsed = accumulatedMs_ + static_cast<uint32_t>(env_.clock() - startTick_);
  FillTaskFigures(log_->information, {expectedSize_, RecordedBytes(meta_.content()), elapsed, resultStatus_, cdnUsed_});
}

void CDownloadTask::SaveMeta() {
  // Before a gap list exists a record would claim that nothing is missing.
  if (!scheduler_.IsKnown()) return;
  TaskRecordFields fields;
  NoteDataFile(files_.DataFile(), fields);
  savedFileTime_ = fields.fileTime;
  fields.urlKey = CFileVersions::KeyOf(url_);
  fields.size = expectedSize_;
  fields.key = taskKey_;
  fields.otherBytes = nonHttpBytes_;
  fields.elapsedMs = accumulatedMs_ + static_cast<uint32_t>(env_.clock() - startTick_);
  fields.gaps = scheduler_.Missing();
  fields.validators = versions_->All();
  meta_.content() = MakeTaskRecord(fields, *log_);
  meta_.Save();
}

bool CDownloadTask::LoadMeta() {
  scheduler_.Forget();
  versions_->Clear();
  movedVersions_.clear();
  versionRestarts_ = 0;
  TaskRecordFields fields;
  const ResumeVerdict verdict =
      ReadResumableRecord(files_, {expectedSize_, taskKey_, url_}, meta_, fields, *log_, scheduler_.ChecksBlocks());
  if (!verdict) {
    // Nothing of a rejected record may reach the task or its statistics.
    meta_.content().clear();
    if (!verdict.notice.empty()) Notice(verdict.notice);
    return false;
  }
  scheduler_.Restore(std::move(fields.gaps));
  nonHttpBytes_ = fields.otherBytes;
  accumulatedMs_ = fields.elapsedMs;
  cdnUsed_ = fields.cdnUsed;
  // The bytes on disk are of these versions: a resumed range asks for nothing else, and
  // a server that serves another now means the bytes are not what it serves.
  versions_->AssignFromRecord(std::move(fields.validators));
  return true;
}
