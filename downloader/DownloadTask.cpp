// CDownloadTask: one file from several sources — start and resume, the found target,
// carrying out the run scheduler's decisions, the per-second tick, the CDN switch,
// completion and the task's statistics.
#include "downloader/DownloadTask.h"

#include <algorithm>
#include <cassert>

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
                             const std::string& taskKey, uint64_t expectedSize, const std::string& extraInfoJson)
    : env_(env),
      log_(std::make_shared<TaskDownloadLog>(this)),
      versions_(std::make_shared<CFileVersions>()),
      url_(url),
      taskKey_(taskKey),
      files_(GetParentDir(fullName), GetFileName(fullName)),
      cdnHost_(cdnHost),
      cdnMinSpeed_(cdnMinSpeed),
      startTick_(env.clock()),
      expectedSize_(expectedSize),
      scheduler_(expectedSize),
      sources_(env, this, {files_.DataFile(), taskKey, expectedSize, extraInfoJson, versions_}),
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
  sources_.RetireAll();
  scheduler_.Forget();
  if (!ClaimFiles()) return false;
  const bool loaded = LoadMeta();
  log_->AddLogLine("任务状态", FormatW("开始下载:%s", url_.c_str()));

  if (loaded) return StartDownloading();
  scheduler_.Forget();
  if (CheckFoundTarget()) return true;
  return StartFresh();
}

bool CDownloadTask::ClaimFiles() {
  const int32_t refused = ClaimTaskFiles(files_, expectedSize_, lock_, fileError_);
  if (refused != 0) OnTaskCompleted(refused);
  return refused == 0;
}

bool CDownloadTask::CheckFoundTarget() {
  if (GetFileSize(GetFinalPath()) != static_cast<int64_t>(expectedSize_)) return false;
  if (!verifier_.HasKey()) {
    FoundComplete(std::string());
    return true;
  }
  // A large target takes seconds to read: never on the main thread.
  if (!verifier_.Check(GetFinalPath(), expectedSize_)) return false;
  SetPhase(TaskPhase::kCheckingTarget);
  return true;
}

void CDownloadTask::FoundComplete(const std::string& digest) {
  log_->foundComplete = true;
  digest_ = digest;
  LMXQ_ERRO("最终文件大小等于预期大小，认为已经完成 %s %lld", GetFinalPath().c_str(),
            static_cast<long long>(expectedSize_));
  OnTaskCompleted(0);
}

void CDownloadTask::OnHashed() {
  if (!Running() || !verifier_.IsFinished()) return;
  const std::string digest = verifier_.TakeDigest();
  std::string sha256;
  if (phase_ == TaskPhase::kCheckingTarget) {
    verifier_.Stop();
    if (verifier_.Matches(digest) && verifier_.Sha256Matches(sha256)) {
      FoundComplete(digest);
      return;
    }
    LMXQ_ERRO("最终文件大小等于预期大小，但MD5不一致，重新下载 %s md5:%s 预期:%s", GetFinalPath().c_str(),
              digest.c_str(), taskKey_.c_str());
    StartFresh();
    return;
  }
  if (phase_ == TaskPhase::kVerifying) EndHashed(digest);
}

void CDownloadTask::EndHashed(const std::string& digest) {
  digest_ = digest;
  std::string sha256;
  if (!verifier_.Sha256Matches(sha256)) {
    LMXQ_ERRO("文件SHA-256不一致 %s sha256:%s", GetFinalPath().c_str(), sha256.c_str());
    log_->AddLogLine("任务状态", FormatW("SHA-256不一致:%s", sha256.c_str()));
    // The record must not call these bytes complete again: the next run starts over.
    scheduler_.MarkAllMissing();
    OnTaskCompleted(kTaskCodeSha256Mismatch);
    return;
  }
  OnTaskCompleted(0);
}

bool CDownloadTask::StartFresh() {
  if (!files_.CreateEmptyFile(expectedSize_, &fileError_)) {
    LMXQ_ERRO("创建空文件失败 %s %lld", files_.DataFile().c_str(), static_cast<long long>(expectedSize_));
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  scheduler_.MarkAllMissing();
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

bool CDownloadTask::StartBlockChecks() {
  if (!checker_.Start(files_.DataFile(), scheduler_.BlockListInUse(),
                      [this](const BlockVerdict& verdict) { OnBlockVerdict(verdict); })) {
    LMXQ_ERRO("块校验线程无法启动 %s", files_.DataFile().c_str());
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  const std::vector<uint32_t> present = scheduler_.PendPresentBlocks();
  if (!present.empty()) {
    LMXQ_INFO("续传前校验已有的 %zu 块 %s", present.size(), GetFinalPath().c_str());
  }
  for (uint32_t index : present) checker_.Check(index);
  return true;
}

void CDownloadTask::StartSources() {
  AddSource(sources_.MakeHttp(url_, false));
  log_->AddLogLine("选取源", FormatW("选取域名源：%s", GetHostFromUrl(url_).c_str()));
  const uint16_t port = static_cast<uint16_t>(GetPortFromUrl(url_));
  for (const std::string& address : CTaskSources::PickAddresses(ipList_, sourceLimit_ - 1)) {
    if (!Running()) return;  // the task ended while its sources were starting
    auto peer = sources_.MakeHttp(url_, true);
    peer->SetIp(address, port);
    log_->AddLogLine("选取源", FormatW("选取IP源：%s", address.c_str()));
    LMXQ_INFO("添加ip peer url:%s ip:%s", url_.c_str(), address.c_str());
    AddSource(std::move(peer));
  }
}

void CDownloadTask::FinishWhenHashed() {
  if (verifier_.Complete(expectedSize_)) {
    // No digest (no MD5 key), or the thread gave up on a read: completion goes on, and
    // whoever checks the file reads it again. An expected SHA-256 is never skipped.
    EndHashed(verifier_.TakeDigest());
    return;
  }
  SetPhase(TaskPhase::kVerifying);
  LMXQ_INFO("数据已全部写入，等待校验 %s 已校验:%llu/%llu", GetFinalPath().c_str(),
            static_cast<unsigned long long>(verifier_.Hashed()), static_cast<unsigned long long>(expectedSize_));
}

bool CDownloadTask::StopTask() {
  if (!Running()) {
    LMXQ_ERRO("StopTask error 状态错误 %s", GetFinalPath().c_str());
    return false;
  }
  SetPhase(TaskPhase::kIdle);
  for (const auto& source : sources_.List()) {
    if (source->IsHttp()) AddSourceTime(*log_, *source, env_.clock());
  }
  SaveMeta();
  sources_.RetireAll();
  scheduler_.Forget();
  checker_.Stop();
  verifier_.Stop();
  // A completing task keeps its claim until its data file has been moved.
  if (resultStatus_ == TaskResult::kNone) lock_.Release();
  return true;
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

std::string CDownloadTask::SourceText(const CDownloadPeer* source) const {
  if (!source->IsHttp()) return {};
  return FormatW("p2p:0 url:%s", static_cast<const CHttpDownloadPeer*>(source)->GetUrl().c_str());
}

bool CDownloadTask::AddHttpSource(const std::string& url, const std::string& address) {
  if (!Running()) return false;
  auto peer = sources_.MakeHttp(url, !address.empty());
  if (!address.empty()) peer->SetIp(address, static_cast<uint16_t>(GetPortFromUrl(url)));
  LMXQ_INFO("添加源 url:%s ip:%s", url.c_str(), address.c_str());
  return AddSource(std::move(peer));
}

bool CDownloadTask::AddSource(std::unique_ptr<CDownloadPeer> source) {
  sources_.Add(std::move(source));
  DownloadNextEmptyBlock();
  return true;
}

bool CDownloadTask::DownloadNextEmptyBlock() {
  const CRunScheduler::Decision d = scheduler_.NextRun(sources_.List(), env_.clock());
  switch (d.kind) {
    case CRunScheduler::Decision::Kind::kFreeRun:
      return StartRun(d.source, d.range.first, d.range.last);
    case CRunScheduler::Decision::Kind::kTakeOver:
      return TakeOver(d);
    case CRunScheduler::Decision::Kind::kNone:
      break;
  }
  if (!sources_.AnyIdle()) {
    LMXQ_INFO("DownloadNextEmptyBlock 目前没有空闲的源");
  } else {
    LMXQ_INFO("DownloadNextEmptyBlock %s 选取空白文件块失败  %s", files_.DataFile().c_str(), scheduler_.Text().c_str());
  }
  return false;
}

bool CDownloadTask::StartRun(CDownloadPeer* source, uint64_t first, uint64_t last) {
  const std::string text = SourceText(source);
  // Lent before the request starts: a request can end inside StartDownload, and its
  // completion must find the run in flight.
  BlockRecord* run = scheduler_.Lend(first, last);
  const bool started = source->StartDownload(run);
  if (!Running()) return false;  // the request ended at once and the task with it
  const char* format = started ? "%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d"
                               : "%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d";
  LMXQ_INFO(format, text.c_str(), source->DataFilePath().c_str(), static_cast<long long>(first),
            static_cast<long long>(last), static_cast<int>(sources_.Count()));
  if (started) return true;
  scheduler_.Withdraw(run);
  if (HasSource(source) && source->IsBusy()) sources_.Retire(source);
  return false;
}

bool CDownloadTask::TakeOver(const CRunScheduler::Decision& d) {
  BlockRecord* run = d.slow->Block();
  const uint64_t first = run->first;
  const uint64_t last = run->last;
  const uint64_t end = d.slow->LowerBlockEnd(d.point);
  if (end > last) return false;  // the slow source wrote its run out meanwhile
  LMXQ_INFO("%s 接管慢速块 %lld-%lld 原块 %lld-%lld 慢速源:%s %u字节/秒 接管源:%s %u字节/秒", GetFinalPath().c_str(),
            static_cast<long long>(end), static_cast<long long>(last), static_cast<long long>(first),
            static_cast<long long>(last), d.slow->GetDisplayName().c_str(), d.slow->PeakSpeed(),
            d.source->GetDisplayName().c_str(), d.source->PeakSpeed());
  if (end == first) {
    d.slow->ReleaseBlock();
    scheduler_.Withdraw(run);
  }
  const bool started = StartRun(d.source, end, last);
  if (Running() && HasSource(d.slow)) d.slow->EndIfBlockWritten();
  return started;
}

void CDownloadTask::OnRangeCompleted(CDownloadPeer* source, int32_t et, int32_t ec) {
  if (!HasSource(source)) {
    LMXQ_INFO("peer未找到 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)));
    return;
  }
  BlockRecord* run = source->Block();
  if (run == nullptr) {
    LMXQ_INFO("et:%d ec:%d peer block_未分配而移除", et, ec);
    sources_.Retire(source);
    return;
  }
  LMXQ_INFO("%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", SourceText(source).c_str(), et, ec,
            GetFinalPath().c_str(), static_cast<long long>(run->first), static_cast<int>(run->Length()));
  LMXQ_INFO("%s block+gap begin: %s", GetFinalPath().c_str(), scheduler_.Text().c_str());
  const uint64_t first = run->first;
  const uint64_t last = run->last;
  source->DetachBlock();
  if (!scheduler_.WithdrawCovering(first, last)) LMXQ_INFO("%s RemoveRequestBlock 失败", GetFinalPath().c_str());

  if (et != 0) {
    DropFailedSource(source, et, ec);
    if (!Running()) return;  // the file kept changing on its servers
  } else {
    BookWritten(source, scheduler_.Book(first, last, source->Serial()));
    if (scheduler_.IsComplete()) {
      LMXQ_INFO("download task completed 正常完成 %s p2p部分/总大小:%lld/%lld", GetFinalPath().c_str(),
                static_cast<long long>(nonHttpBytes_), static_cast<long long>(expectedSize_));
      FinishWhenHashed();
      return;
    }
  }
  LMXQ_INFO("%s block+gap end: %s", GetFinalPath().c_str(), scheduler_.Text().c_str());
  DownloadNextEmptyBlock();
}

void CDownloadTask::OnBlocksWritten(CDownloadPeer* source) {
  BlockRecord* run = source->Block();
  if (!Running() || !HasSource(source) || run == nullptr) return;
  if (const std::optional<CRunScheduler::Booking> booking = scheduler_.BookLeadingBlocks(*run, source->Serial())) {
    BookWritten(source, *booking);
  }
}

void CDownloadTask::BookWritten(CDownloadPeer* source, const CRunScheduler::Booking& booking) {
  const uint64_t bytes = booking.range.last - booking.range.first + 1;
  if (source->IsHttp()) {
    AddSourceBytes(*log_, *source, bytes);
  } else {
    nonHttpBytes_ += bytes;
  }
  SaveMeta();
  for (uint32_t index : booking.toCheck) checker_.Check(index);
  verifier_.Advance(scheduler_.BookedEnd());
}

void CDownloadTask::OnBlockVerdict(const BlockVerdict& verdict) {
  if (phase_ != TaskPhase::kDownloading) return;
  const std::optional<CBlockAudit::BadBlock> bad = scheduler_.Verdict(verdict.block, verdict.matches);
  if (!bad) {
    verifier_.Advance(scheduler_.BookedEnd());
    FinishIfComplete();
    // The block's writer may have been waiting for its first verdict.
    if (phase_ == TaskPhase::kDownloading) DownloadNextEmptyBlock();
    return;
  }
  LMXQ_ERRO("块校验失败，重新下载 %s 块:%u %llu-%llu sha256:%s%s", GetFinalPath().c_str(), bad->index,
            static_cast<unsigned long long>(bad->range.first), static_cast<unsigned long long>(bad->range.last),
            verdict.digest.c_str(), verdict.read ? "" : " (读取失败)");
  // A block that could not be read back says nothing about who wrote it.
  if (verdict.read) DropBadBlockSources(*bad);
  if (!Running()) return;
  SaveMeta();
  DownloadNextEmptyBlock();
}

void CDownloadTask::DropBadBlockSources(const CBlockAudit::BadBlock& bad) {
  for (uint64_t serial : bad.drop) {
    CDownloadPeer* source = sources_.FindBySerial(serial);
    if (source == nullptr) continue;  // dropped already
    Notice(FormatA("block %u from %s failed its SHA-256; source dropped", bad.index, source->GetDisplayName().c_str()));
    DropFailedSource(source, http::kUser, kSourceCodeBadBlock);
    if (!Running()) return;
  }
  if (!bad.drop.empty() && sources_.Count() == 0) {
    log_->AddLogLine("任务状态", FormatW("所有源都发来了校验失败的块"));
    Notice("every source sent blocks that failed their SHA-256");
    OnTaskCompleted(kTaskCodeBadBlocks);
  }
}

void CDownloadTask::FinishIfComplete() {
  if (phase_ != TaskPhase::kDownloading || !scheduler_.IsComplete()) return;
  LMXQ_INFO("所有块已写入并校验 %s", GetFinalPath().c_str());
  FinishWhenHashed();
}

void CDownloadTask::Notice(const std::string& line) {
  LMXQ_ERRO("%s %s", line.c_str(), GetFinalPath().c_str());
  if (notice_ != nullptr) notice_(ownerContext_, line);
}

void CDownloadTask::DropFailedSource(CDownloadPeer* source, int32_t et, int32_t ec) {
  if (source->IsHttp() && !source->IsP2P()) {
    log_->AddLogLine("源失败", FormatW("源：%s失败,et:%d,ec:%d", source->GetDisplayName().c_str(), et, ec));
    const auto* http = static_cast<const CHttpDownloadPeer*>(source);
    failures_.push_back({http->OriginUrl(), http->PinnedAddress(), et, ec});
  }
  if (const BlockRecord* run = source->Block()) {
    const ByteRange range{run->first, run->last};
    source->Stop();
    scheduler_.WithdrawCovering(range.first, range.last);
  }
  AddSourceTime(*log_, *source, env_.clock());
  sources_.Retire(source);
  if (et == http::kUser && ec == http::kVersionChanged) {
    NoteVersionChange(source);
    return;
  }
  const bool normalLeft =
      std::any_of(sources_.List().begin(), sources_.List().end(), [](const auto& s) { return !s->IsP2P(); });
  if (!cdnSwitched_ && !cdnHost_.empty() && !normalLeft) {
    AddCdnSource();
    log_->AddLogLine("选取源", CdnAfterFailuresLine(GetCompletedSize(), expectedSize_, cdnHost_));
    LogNewestLine();
  }
}

void CDownloadTask::NoteVersionChange(const CDownloadPeer* source) {
  if (source->IsHttp()) {
    const auto* http = static_cast<const CHttpDownloadPeer*>(source);
    movedVersions_[http->OriginKey()] = http->SeenValidator();
  }
  // A source still serving the version on disk goes on; the moved ones are done.
  if (sources_.Count() != 0) return;
  StartOverForNewVersion();
}

bool CDownloadTask::StartOverForNewVersion() {
  if (versionRestarts_ >= kVersionRestartLimit) {
    LMXQ_ERRO("文件在服务器上再次更新，放弃下载 %s", GetFinalPath().c_str());
    OnTaskCompleted(kTaskCodeFileKeepsChanging);
    return false;
  }
  ++versionRestarts_;
  log_->AddLogLine("任务状态", FormatW("文件在服务器上已更新，重新下载:%s", GetFileName(GetFinalPath()).c_str()));
  LogNewestLine();
  Notice("the file changed on the server during the download; starting over");
  checker_.Stop();
  verifier_.Stop();
  // What is on disk is the old version: every byte is fetched again, each origin asked
  // for the version it named last.
  versions_->Assign(std::move(movedVersions_));
  movedVersions_.clear();
  scheduler_.MarkAllMissing();
  SaveMeta();
  scheduler_.SetHashing(verifier_.Follow(files_.DataFile()));
  if (scheduler_.ChecksBlocks() && !StartBlockChecks()) return false;
  verifier_.Advance(scheduler_.BookedEnd());
  StartSources();
  return true;
}

void CDownloadTask::DropSourcesBelowFloor(uint32_t now, uint32_t taskSpeed) {
  const bool cdnAvailable = !cdnSwitched_ && !cdnHost_.empty();
  for (CDownloadPeer* s : scheduler_.BelowFloor(sources_.List(), now, taskSpeed, cdnAvailable)) {
    if (!Running() || !HasSource(s)) return;
    LMXQ_INFO("%s 源速度%u字节/秒低于下限%u字节/秒已%u毫秒 %s", GetFinalPath().c_str(), s->AverageSpeed(),
              SpeedFloor(taskSpeed), now - s->SlowSince(), s->GetDisplayName().c_str());
    DropFailedSource(s, http::kUser, kSourceCodeTooSlow);
  }
}

void CDownloadTask::AddCdnSource() {
  cdnSwitched_ = true;
  cdnUsed_ = true;
  auto peer = sources_.MakeHttp(ReplaceAll(url_, GetHostFromUrl(url_), cdnHost_), false);
  peer->SetCdn(true);
  AddSource(std::move(peer));
}

void CDownloadTask::SwitchToCdnWhenSlow(uint32_t now, uint64_t completed) {
  if (cdnSwitched_ || cdnHost_.empty()) return;
  const uint32_t httpSpeed = sources_.HttpAverageSpeed();
  if (!watch_.CdnDue(now, httpSpeed, cdnMinSpeed_)) return;
  AddCdnSource();
  log_->AddLogLine("选取源", CdnWhenSlowLine(completed, expectedSize_, httpSpeed, cdnMinSpeed_, cdnHost_));
  LogNewestLine();
}

bool CDownloadTask::Tick() {
  sources_.FreeRetired();
  // Nothing to schedule while the hashing thread reads: no source is missing either.
  if (phase_ != TaskPhase::kDownloading) return true;
  const uint32_t now = env_.clock();
  if (watch_.NoSourceTooLong(now, sources_.Count())) return false;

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
  GetFileModifiedTime(files_.DataFile(), fields.fileTime);
  savedFileTime_ = fields.fileTime;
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
  if (!ReadResumableRecord(files_, expectedSize_, taskKey_, meta_, fields, *log_, scheduler_.ChecksBlocks())) {
    // Nothing of a rejected record may reach the task or its statistics.
    meta_.content().clear();
    return false;
  }
  scheduler_.Restore(std::move(fields.gaps));
  nonHttpBytes_ = fields.otherBytes;
  accumulatedMs_ = fields.elapsedMs;
  cdnUsed_ = fields.cdnUsed;
  // The bytes on disk are of these versions: a resumed range asks for nothing else.
  versions_->Assign(std::move(fields.validators));
  return true;
}
