// CDownloadTask: one file from several sources — start, resume, block scheduling,
// the per-second tick, the CDN switch, completion and the task's statistics.
#include "downloader/DownloadTask.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/TickCount.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/logger/DownloadReport.h"
#include "downloader/peer/HttpDownloadPeer.h"

static constexpr const char* kLogModule = ".\\downloader\\DownloadTask";

namespace {

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

CDownloadTask::CDownloadTask(const std::string& url, const std::string& ipListText, const std::string& cdnHost,
                             uint64_t cdnMinSpeed, const std::string& fullName, const std::string& taskKey,
                             uint64_t expectedSize, const std::string& extraInfoJson)
    : log_(std::make_shared<TaskDownloadLog>(this)),
      url_(url),
      taskKey_(taskKey),
      files_(GetParentDir(fullName), GetFileName(fullName)),
      cdnHost_(cdnHost),
      cdnMinSpeed_(cdnMinSpeed),
      startTick_(platform::TickCount()),
      expectedSize_(expectedSize),
      extraInfo_(extraInfoJson) {
  if (!extraInfoJson.empty()) ParseJson(extraInfoJson, log_->information);
  if (log_->information.type() != ProtoValue::TYPE_OBJECT) log_->information = ProtoValue(ProtoValue::TYPE_OBJECT);
  log_->information["file_name"] = GetFileName(fullName);
  LMXQ_INFO("CDownloadTask::CDownloadTask full_name:%s", fullName.c_str());
  if (!ipListText.empty()) {
    SplitBySemicolonA(ipListText, ipList_);
    std::sort(ipList_.begin(), ipList_.end());
  }
  CDownloadTaskQueue::Instance().AddLog(log_);
}

CDownloadTask::~CDownloadTask() {
  ResetSources();
  retired_.clear();
  if (log_) log_->owner = nullptr;
}

bool CDownloadTask::StartTask() {
  if (state_ == TaskState::kRunning) {
    LMXQ_ERRO("StartTask error 状态错误 %s", GetFinalPath().c_str());
    return false;
  }
  SetState(TaskState::kRunning);
  lastFastTick_ = startTick_ = platform::TickCount();
  ResetSources();
  if (!ClaimFiles()) return false;
  const bool loaded = LoadMeta();
  log_->AddLogLine("任务状态", FormatW("开始下载:%s", url_.c_str()));

  bool fresh = !loaded || !FileExists(files_.DataFile());
  if (!fresh && expectedSize_ != 0 && GetFileSize(files_.DataFile()) != static_cast<int64_t>(expectedSize_)) {
    // A data file of another length was not written by this record's downloads.
    LMXQ_ERRO("数据文件大小与预期不符，重新下载 %s %lld", files_.DataFile().c_str(),
              static_cast<long long>(GetFileSize(files_.DataFile())));
    fresh = true;
  }
  if (!fresh) return StartDownloading();
  gaps_.clear();
  if (CheckFoundTarget()) return true;
  return StartFresh();
}

bool CDownloadTask::StartFresh() {
  if (!files_.CreateEmptyFile(expectedSize_)) {
    LMXQ_ERRO("创建空文件失败 %s %lld", files_.DataFile().c_str(), static_cast<long long>(expectedSize_));
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  AddRange(gaps_, 0, expectedSize_ - 1);
  return StartDownloading();
}

bool CDownloadTask::StartDownloading() {
  gapsValid_ = true;
  StartHashing();
  if (NoGapUpTo(gaps_, expectedSize_ - 1)) {
    LMXQ_INFO("任务完成，无需开始下载 %s", GetFinalPath().c_str());
    FinishWhenHashed();
    return true;
  }
  StartSources();
  return true;
}

bool CDownloadTask::ClaimFiles() {
  if (!CTaskFiles::IsStorableSize(expectedSize_)) {
    // Size 0 would make a gap list without end, and a size no file can have fails
    // only deep inside the download (or ends the process at the file-size limit).
    LMXQ_ERRO("文件大小无效，无法下载 %s %llu", GetFinalPath().c_str(), static_cast<unsigned long long>(expectedSize_));
    OnTaskCompleted(kTaskCodeBadSize);
    return false;
  }
  const TaskFileLock::Result claim = lock_.Acquire(files_.LockFile());
  if (claim == TaskFileLock::Result::kBusy) {
    LMXQ_ERRO("文件正被其他下载任务使用 %s", GetFinalPath().c_str());
    OnTaskCompleted(kTaskCodeFilesInUse);
    return false;
  }
  if (claim == TaskFileLock::Result::kFailed) {
    LMXQ_ERRO("创建锁文件失败 %s %d", files_.LockFile().c_str(), lock_.ErrorCode());
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  std::error_code error;
  if (std::filesystem::is_symlink(files_.DataFile(), error)) {
    LMXQ_ERRO("数据文件是符号链接，拒绝写入 %s", files_.DataFile().c_str());
    OnTaskCompleted(kTaskCodeCreateFileFailed);
    return false;
  }
  return true;
}

namespace {

// Runs on the hashing thread: the task is looked up again on the main thread, so a
// task that has ended meanwhile is simply not found.
void NotifyHashed(const std::string& finalPath, int) {
  if (CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(finalPath)) task->OnHashed();
}

CFileHasher::FinishedCallback HashedNotice(const std::string& finalPath) {
  return [finalPath] { PostToMainThread(&NotifyHashed, finalPath, 0); };
}

}  // namespace

bool CDownloadTask::CheckFoundTarget() {
  if (GetFileSize(GetFinalPath()) != static_cast<int64_t>(expectedSize_)) return false;
  if (!IsMd5Text(taskKey_)) {
    FoundComplete(std::string());
    return true;
  }
  // A large target takes seconds to read: never on the main thread.
  if (!hasher_.Start(GetFinalPath(), HashedNotice(GetFinalPath()))) return false;
  checkingFoundTarget_ = true;
  hasher_.Complete(expectedSize_);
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
  if (state_ != TaskState::kRunning || !hasher_.IsFinished()) return;
  const std::string digest = hasher_.Wait();
  if (checkingFoundTarget_) {
    checkingFoundTarget_ = false;
    hasher_.Stop();
    if (!digest.empty() && EqualsIgnoreCase(digest, taskKey_)) {
      FoundComplete(digest);
      return;
    }
    LMXQ_ERRO("最终文件大小等于预期大小，但MD5不一致，重新下载 %s md5:%s 预期:%s", GetFinalPath().c_str(),
              digest.c_str(), taskKey_.c_str());
    StartFresh();
    return;
  }
  if (verifying_) {
    digest_ = digest;
    OnTaskCompleted(0);
  }
}

void CDownloadTask::StartHashing() {
  if (!IsMd5Text(taskKey_)) return;
  // Without the thread the caller reads the file itself afterwards, as before.
  if (!hasher_.Start(files_.DataFile(), HashedNotice(GetFinalPath()))) return;
  AdvanceHashing();
}

void CDownloadTask::AdvanceHashing() {
  if (hasher_.IsRunning()) hasher_.Advance(BookedPrefixEnd(gaps_, expectedSize_));
}

void CDownloadTask::FinishWhenHashed() {
  if (!hasher_.IsRunning() || hasher_.IsFinished()) {
    // No digest (no MD5 key), or the thread gave up on a read: completion goes on, and
    // whoever checks the file reads it again.
    digest_ = hasher_.IsRunning() ? hasher_.Wait() : std::string();
    OnTaskCompleted(0);
    return;
  }
  verifying_ = true;
  LMXQ_INFO("数据已全部写入，等待校验 %s 已校验:%llu/%llu", GetFinalPath().c_str(),
            static_cast<unsigned long long>(hasher_.Hashed()), static_cast<unsigned long long>(expectedSize_));
  hasher_.Complete(expectedSize_);
}

std::unique_ptr<CHttpDownloadPeer> CDownloadTask::MakeHttpSource(const std::string& url, bool pinned) const {
  const CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  auto peer = std::make_unique<CHttpDownloadPeer>(queue.GetWorkshop(), queue.GetHttpMgr(), url, files_.DataFile(),
                                                  pinned, extraInfo_);
  peer->SetTaskKey(taskKey_);
  peer->SetExpectedSize(expectedSize_);
  return peer;
}

void CDownloadTask::StartSources() {
  AddSource(MakeHttpSource(url_, false));
  log_->AddLogLine("选取源", FormatW("选取域名源：%s", GetHostFromUrl(url_).c_str()));
  if (state_ != TaskState::kRunning) return;

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::vector<std::string> candidates = ipList_;
  const uint16_t port = static_cast<uint16_t>(GetPortFromUrl(url_));
  for (int added = 0; added < sourceLimit_ - 1 && !candidates.empty(); ++added) {
    const size_t index = static_cast<size_t>(std::rand()) % candidates.size();
    const std::string address = candidates[index];
    auto peer = MakeHttpSource(url_, true);
    peer->SetIp(address, port);
    log_->AddLogLine("选取源", FormatW("选取IP源：%s", address.c_str()));
    LMXQ_INFO("添加ip peer url:%s ip:%s", url_.c_str(), address.c_str());
    AddSource(std::move(peer));
    if (state_ != TaskState::kRunning) return;  // the task ended while its sources were starting
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

void CDownloadTask::ResetSources() {
  for (auto& source : sources_) {
    source->Stop();
    retired_.push_back(std::move(source));
  }
  sources_.clear();
  gaps_.clear();
  gapsValid_ = false;
  blocks_.clear();
}

void CDownloadTask::FreeRetiredSources() { retired_.clear(); }

void CDownloadTask::RetireSource(CDownloadPeer* source) {
  source->Stop();
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    if (it->get() != source) continue;
    retired_.push_back(std::move(*it));
    sources_.erase(it);
    return;
  }
}

void CDownloadTask::SetState(TaskState next) {
  const auto name = [](TaskState s) { return s == TaskState::kRunning ? "running" : "stopped"; };
  LMXQ_INFO("任务状态 %s -> %s %s", name(state_), name(next), GetFinalPath().c_str());
  state_ = next;
}

bool CDownloadTask::StopTask() {
  if (state_ != TaskState::kRunning) {
    LMXQ_ERRO("StopTask error 状态错误 %s", GetFinalPath().c_str());
    return false;
  }
  SetState(TaskState::kStopped);
  for (auto& source : sources_) {
    if (source->IsHttp()) AddSourceTime(source.get());
  }
  SaveMeta();
  ResetSources();
  hasher_.Stop();
  checkingFoundTarget_ = false;
  verifying_ = false;
  // A completing task keeps its claim until its data file has been moved.
  if (resultStatus_ == TaskResult::kNone) lock_.Release();
  return true;
}

void CDownloadTask::OnTaskCompleted(int32_t code) {
  log_->AddLogLine("任务状态", FormatW("下载完成 code:%d", code));
  resultStatus_ = code == 0 ? TaskResult::kSucceeded : TaskResult::kFailed;
  StopTask();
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
  CDownloadTaskQueue::Instance().RetireTask(this);
}

void CDownloadTask::LogPause() {
  const uint32_t speed = HttpAverageSpeed();
  const uint64_t completed = GetCompletedSize();
  log_->AddLogLine("任务状态",
                   FormatW("暂停下载,%d%%,已下载%s,下载速度为%s/秒", CompletedPercent(completed, expectedSize_),
                           FormatSize(completed, true).c_str(), FormatSize(speed, true).c_str()));
}

bool CDownloadTask::HasSource(const CDownloadPeer* source) const {
  return std::any_of(sources_.begin(), sources_.end(), [source](const auto& s) { return s.get() == source; });
}

std::string CDownloadTask::SourceText(const CDownloadPeer* source) const {
  if (!source->IsHttp()) return {};
  return FormatW("p2p:0 url:%s", static_cast<const CHttpDownloadPeer*>(source)->GetUrl().c_str());
}

bool CDownloadTask::AddSource(std::unique_ptr<CDownloadPeer> source) {
  if (!HasSource(source.get())) sources_.push_back(std::move(source));
  DownloadNextEmptyBlock();
  return true;
}

bool CDownloadTask::DownloadNextEmptyBlock() {
  auto idle = std::find_if(sources_.begin(), sources_.end(), [](const auto& s) { return !s->IsBusy(); });
  if (idle == sources_.end()) {
    LMXQ_INFO("DownloadNextEmptyBlock 目前没有空闲的源");
    return false;
  }
  CDownloadPeer* source = idle->get();
  auto block = std::make_unique<BlockRecord>();
  if (!SelectEmptyBlock(gaps_, blocks_, NextRequestLength(*source), *block)) {
    LMXQ_INFO("DownloadNextEmptyBlock %s 选取空白文件块失败  %s", source->DataFilePath().c_str(),
              BlockAndGapText(blocks_, gaps_).c_str());
    return TakeOverSlowBlock();
  }
  return StartBlock(source, std::move(block));
}

bool CDownloadTask::StartBlock(CDownloadPeer* source, std::unique_ptr<BlockRecord> block) {
  const std::string text = SourceText(source);
  const long long first = static_cast<long long>(block->first);
  const long long last = static_cast<long long>(block->last);
  BlockRecord* raw = block.get();
  // Listed before the request starts: a request can end inside StartDownload, and its
  // completion must find the block in flight.
  blocks_.push_back(std::move(block));
  const bool started = source->StartDownload(raw);
  if (state_ != TaskState::kRunning) return false;  // the request ended at once and the task with it
  if (started) {
    LMXQ_INFO("%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", text.c_str(),
              source->DataFilePath().c_str(), first, last, static_cast<int>(sources_.size()));
    return true;
  }
  LMXQ_INFO("%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", text.c_str(),
            source->DataFilePath().c_str(), first, last, static_cast<int>(sources_.size()));
  blocks_.remove_if([raw](const auto& b) { return b.get() == raw; });
  if (HasSource(source) && source->IsBusy()) RetireSource(source);
  return false;
}

uint64_t CDownloadTask::NextRequestLength(const CDownloadPeer& source) const {
  if (!source.IsHttp()) return kOtherBlockSize;
  uint64_t pending = 0;
  for (const ByteRange& r : FreeRanges(gaps_, blocks_)) pending += r.last - r.first + 1;
  for (const auto& b : blocks_) pending += b->Remaining();
  uint64_t totalSpeed = 0;
  for (const auto& s : sources_) totalSpeed += s->PeakSpeed();
  const uint64_t length = RunLength(source.PeakSpeed(), pending, totalSpeed, sources_.size());
  return hasher_.IsRunning() ? std::min(length, kMaxHashedRunBytes) : length;
}

CDownloadPeer* CDownloadTask::FastestIdleSource() const {
  CDownloadPeer* fastest = nullptr;
  for (const auto& s : sources_) {
    if (!s->IsBusy() && (fastest == nullptr || s->PeakSpeed() > fastest->PeakSpeed())) fastest = s.get();
  }
  return fastest;
}

bool CDownloadTask::TakeOverSlowBlock() {
  CDownloadPeer* taker = FastestIdleSource();
  if (taker == nullptr) return false;
  const uint32_t now = platform::TickCount();
  // Peaks on both sides: sources of the same speed compare as equal whatever their
  // bursts, and neither an idle taker's decayed mean nor a burst not yet sampled counts.
  const uint32_t takerSpeed = taker->PeakSpeed();
  CDownloadPeer* slow = nullptr;
  uint64_t point = 0;
  double slowestEta = -1;
  for (const auto& s : sources_) {
    const BlockRecord* b = s->Block();
    if (s.get() == taker || b == nullptr || !s->IsBusy() || !s->HasSpeedSample()) continue;
    // A taker of unknown speed only relieves a source that has stalled for a while.
    if (takerSpeed == 0 && (s->SlowSince() == 0 || now - s->SlowSince() < kStallMs)) continue;
    const uint32_t slowSpeed = s->PeakSpeed();
    const std::optional<uint64_t> p = TakeOverPoint(*b, slowSpeed, takerSpeed);
    const double eta = static_cast<double>(b->Remaining()) / std::max<uint32_t>(slowSpeed, 1);
    if (p && eta > slowestEta) {
      slow = s.get();
      point = *p;
      slowestEta = eta;
    }
  }
  if (slow == nullptr) return false;
  BlockRecord* block = slow->Block();
  const uint64_t first = block->first;
  const uint64_t last = block->last;
  const uint64_t end = slow->LowerBlockEnd(point);
  if (end > last) return false;  // the slow source wrote its block out meanwhile
  LMXQ_INFO("%s 接管慢速块 %lld-%lld 原块 %lld-%lld 慢速源:%s %u字节/秒 接管源:%s %u字节/秒", GetFinalPath().c_str(),
            static_cast<long long>(end), static_cast<long long>(last), static_cast<long long>(first),
            static_cast<long long>(last), slow->GetDisplayName().c_str(), slow->PeakSpeed(),
            taker->GetDisplayName().c_str(), takerSpeed);
  if (end == first) {
    slow->ReleaseBlock();
    blocks_.remove_if([block](const auto& b) { return b.get() == block; });
  }
  const bool started = StartBlock(taker, std::make_unique<BlockRecord>(BlockRecord{end, last, 0}));
  if (state_ == TaskState::kRunning && HasSource(slow)) slow->EndIfBlockWritten();
  return started;
}

bool CDownloadTask::RemoveRequestBlock(uint64_t first, uint64_t last) {
  const size_t before = blocks_.size();
  blocks_.remove_if([first, last](const auto& b) { return b->first <= first && b->last >= last; });
  return blocks_.size() != before;
}

void CDownloadTask::OnRangeCompleted(CDownloadPeer* source, int32_t et, int32_t ec) {
  if (!HasSource(source)) {
    LMXQ_INFO("peer未找到 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)));
    return;
  }
  BlockRecord* block = source->Block();
  if (block == nullptr) {
    LMXQ_INFO("et:%d ec:%d peer block_未分配而移除", et, ec);
    RetireSource(source);
    return;
  }
  const std::string text = SourceText(source);
  LMXQ_INFO("%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", text.c_str(), et, ec, GetFinalPath().c_str(),
            static_cast<long long>(block->first), static_cast<int>(block->Length()));
  LMXQ_INFO("%s block+gap begin: %s", GetFinalPath().c_str(), BlockAndGapText(blocks_, gaps_).c_str());
  const uint64_t first = block->first;
  const uint64_t last = block->last;
  source->DetachBlock();
  if (!RemoveRequestBlock(first, last)) LMXQ_INFO("%s RemoveRequestBlock 失败", GetFinalPath().c_str());

  if (et != 0) {
    DropFailedSource(source, et, ec);
  } else {
    BookWritten(source, first, last);
    if (expectedSize_ != 0 && NoGapUpTo(gaps_, expectedSize_ - 1)) {
      LMXQ_INFO("download task completed 正常完成 %s p2p部分/总大小:%lld/%lld", GetFinalPath().c_str(),
                static_cast<long long>(nonHttpBytes_), static_cast<long long>(expectedSize_));
      FinishWhenHashed();
      return;
    }
  }
  LMXQ_INFO("%s block+gap end: %s", GetFinalPath().c_str(), BlockAndGapText(blocks_, gaps_).c_str());
  DownloadNextEmptyBlock();
}

void CDownloadTask::OnBlocksWritten(CDownloadPeer* source) {
  BlockRecord* block = source->Block();
  if (state_ != TaskState::kRunning || !HasSource(source) || block == nullptr || block->done >= block->Length()) return;
  const uint64_t whole = block->done / kHttpBlockSize * kHttpBlockSize;
  if (whole == 0) return;
  const uint64_t first = block->first;
  block->first += whole;
  block->done -= static_cast<uint32_t>(whole);
  BookWritten(source, first, first + whole - 1);
}

void CDownloadTask::BookWritten(CDownloadPeer* source, uint64_t first, uint64_t last) {
  SubtractRange(gaps_, first, last);
  if (source->IsHttp()) {
    AddSourceBytes(source, last - first + 1);
  } else {
    nonHttpBytes_ += last - first + 1;
  }
  SaveMeta();
  AdvanceHashing();
}

void CDownloadTask::DropFailedSource(CDownloadPeer* source, int32_t et, int32_t ec) {
  if (source->IsHttp() && !source->IsP2P()) {
    log_->AddLogLine("源失败", FormatW("源：%s失败,et:%d,ec:%d", source->GetDisplayName().c_str(), et, ec));
  }
  const BlockRecord* block = source->Block();
  const std::optional<ByteRange> range =
      block != nullptr ? std::optional<ByteRange>(ByteRange{block->first, block->last}) : std::nullopt;
  source->Stop();
  if (range) RemoveRequestBlock(range->first, range->last);
  AddSourceTime(source);
  RetireSource(source);
  const bool normalLeft = std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return !s->IsP2P(); });
  if (!cdnSwitched_ && !cdnHost_.empty() && !normalLeft) {
    AddCdnSource();
    const uint64_t completed = GetCompletedSize();
    log_->AddLogLine("选取源", FormatW("%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s",
                                       CompletedPercent(completed, expectedSize_), FormatSize(completed, true).c_str(),
                                       cdnHost_.c_str()));
    LogNewestLine();
  }
}

void CDownloadTask::DropSourcesBelowFloor(uint32_t now, uint32_t taskSpeed) {
  const uint32_t floor = std::max(kSpeedFloor, taskSpeed / 100);
  std::vector<CDownloadPeer*> slow;
  for (const auto& s : sources_) {
    if (!s->IsBusy() || s->AverageSpeed() >= floor) {
      s->SetSlowSince(0);
    } else if (s->SlowSince() == 0) {
      s->SetSlowSince(now);
    } else if (now - s->SlowSince() >= kSpeedFloorMs) {
      slow.push_back(s.get());
    }
  }
  for (CDownloadPeer* s : slow) {
    // A slow download beats none: the last source stays unless the CDN can replace it.
    const bool replaceable = sources_.size() > 1 || (!cdnSwitched_ && !cdnHost_.empty());
    if (!replaceable || state_ != TaskState::kRunning) return;
    LMXQ_INFO("%s 源速度%u字节/秒低于下限%u字节/秒已%u毫秒 %s", GetFinalPath().c_str(), s->AverageSpeed(), floor,
              now - s->SlowSince(), s->GetDisplayName().c_str());
    DropFailedSource(s, http::kUser, kSourceCodeTooSlow);
  }
}

void CDownloadTask::AddCdnSource() {
  cdnSwitched_ = true;
  cdnUsed_ = true;
  const std::string cdnUrl = ReplaceAll(url_, GetHostFromUrl(url_), cdnHost_);
  auto peer = MakeHttpSource(cdnUrl, false);
  peer->SetCdn(true);
  AddSource(std::move(peer));
}

bool CDownloadTask::Tick() {
  retired_.clear();
  // Nothing to schedule while the hashing thread reads: no source is missing either.
  if (checkingFoundTarget_ || verifying_) return true;
  const uint32_t now = platform::TickCount();
  if (sources_.empty()) {
    if (sourcelessSince_ == 0) sourcelessSince_ = now;
  } else {
    sourcelessSince_ = 0;
  }
  if (sourcelessSince_ != 0 && now - sourcelessSince_ > kNoSourceLimitMs) return false;

  const uint64_t completed = GetCompletedSize();
  uint32_t speed = 0;
  for (auto& source : sources_) speed += source->SampleSpeed();
  DropSourcesBelowFloor(now, speed);

  if (!cdnSwitched_ && !cdnHost_.empty()) {
    const uint32_t httpSpeed = HttpAverageSpeed();
    if (httpSpeed > cdnMinSpeed_) lastFastTick_ = now;
    if (static_cast<int32_t>(now - (lastFastTick_ + kCdnSwitchAfterMs)) > 0) {
      AddCdnSource();
      log_->AddLogLine(
          "选取源",
          FormatW("任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
                  CompletedPercent(completed, expectedSize_), FormatSize(completed, true).c_str(),
                  FormatSize(httpSpeed, true).c_str(), FormatSize(cdnMinSpeed_, true).c_str(), cdnHost_.c_str()));
      LogNewestLine();
    }
  }
  const bool someIdle = std::any_of(sources_.begin(), sources_.end(), [](const auto& s) { return !s->IsBusy(); });
  if (completed < expectedSize_ && someIdle) {
    LMXQ_INFO("%s 任务未完成，但还有空闲peer，开始调度下载", url_.c_str());
    DownloadNextEmptyBlock();
  }
  LMXQ_INFO("%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", url_.c_str(), static_cast<int>(speed),
            static_cast<long long>(completed), static_cast<long long>(expectedSize_),
            static_cast<int>(sources_.size()));
  TraceLogger::Instance().Log(2, "%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", url_.c_str(),
                              static_cast<int>(speed), static_cast<long long>(completed),
                              static_cast<long long>(expectedSize_), static_cast<int>(sources_.size()));
  if (progress_ != nullptr) progress_(ownerContext_, expectedSize_, completed, speed);
  return true;
}

void CDownloadTask::OnSourceResolved(CDownloadPeer* source) {
  if (!source->IsHttp()) return;
  auto* http = static_cast<CHttpDownloadPeer*>(source);
  const std::string host = http->GetHost();
  const std::string ip = http->GetIp();
  const char* format = http->IsCdn()          ? "CDN%s解析ip为：%s"
                       : http->IsRedirected() ? "重定向源%s解析ip为：%s"
                                              : "域名源%s解析ip为：%s";
  log_->AddLogLine("源解析", FormatW(format, host.c_str(), ip.c_str()));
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

void CDownloadTask::LogNewestLine() { LMXQ_INFO("%s", log_->LastLine().c_str()); }

uint32_t CDownloadTask::HttpAverageSpeed() const {
  uint32_t speed = 0;
  for (const auto& source : sources_) {
    if (source->IsHttp()) speed += source->AverageSpeed();
  }
  return speed;
}

uint64_t CDownloadTask::GetCompletedSize() const { return CompletedSize(gaps_, blocks_, expectedSize_); }

void CDownloadTask::AddSourceBytes(CDownloadPeer* source, uint64_t length) {
  const std::string name = source->GetDisplayName();
  if (name.empty()) return;
  log_->bytesPerSource[name] += length;
}

void CDownloadTask::AddSourceTime(CDownloadPeer* source) {
  const std::string name = source->GetDisplayName();
  if (name.empty()) return;
  uint64_t& total = log_->timePerSource[name];
  if (source->FirstStartTick() == 0) return;
  const uint32_t now = platform::TickCount();
  total += now - source->FirstStartTick();
  source->SetFirstStartTick(now);
}

void CDownloadTask::FillTaskStats() {
  ProtoValue& info = log_->information;
  info["size"] = static_cast<int64_t>(expectedSize_);
  const uint64_t downloaded = RecordedBytes(meta_.content());
  info["download_size"] = static_cast<int64_t>(downloaded);
  const uint64_t elapsed = accumulatedMs_ + static_cast<uint32_t>(platform::TickCount() - startTick_);
  info["time_comsuming"] = static_cast<int64_t>(std::max<uint64_t>(1, elapsed / 1000));
  info["avg_speed"] = static_cast<int64_t>(elapsed == 0 ? 0 : downloaded * 1000 / elapsed);
  info["status"] = static_cast<int32_t>(resultStatus_);
  info["is_cdn"] = cdnUsed_ ? 1 : 0;
}

void CDownloadTask::SaveMeta() {
  // Before a gap list exists a record would claim that nothing is missing.
  if (!gapsValid_) return;
  ProtoValue record(ProtoValue::TYPE_OBJECT);
  int64_t ft = 0;
  GetFileModifiedTime(files_.DataFile(), ft);
  record["ft"] = ft;
  record["fs"] = static_cast<int64_t>(expectedSize_);
  record["fh"] = taskKey_;
  record["ps"] = static_cast<int64_t>(nonHttpBytes_);
  record["ct"] = static_cast<int64_t>(accumulatedMs_ + static_cast<uint32_t>(platform::TickCount() - startTick_));
  WriteLogMap(record, *log_);
  ProtoValue gl(ProtoValue::TYPE_ARRAY);
  for (const ByteRange& r : RemainingGaps(gaps_, blocks_)) {
    ProtoValue item(ProtoValue::TYPE_OBJECT);
    item["start"] = static_cast<int64_t>(r.first);
    item["end"] = static_cast<int64_t>(r.last);
    gl.append(std::move(item));
  }
  record["gl"] = std::move(gl);
  meta_.content() = std::move(record);
  meta_.Save();
}

bool CDownloadTask::LoadMeta() {
  gaps_.clear();
  if (!meta_.LoadFile(files_.RecordFile())) {
    LMXQ_INFO("无任务断点信息 %s", files_.DataFile().c_str());
    meta_.content().clear();
    return false;
  }
  if (!ApplyRecord(meta_.content())) {
    // Nothing of a rejected record may reach the task or its statistics.
    meta_.content().clear();
    gaps_.clear();
    return false;
  }
  return true;
}

bool CDownloadTask::ApplyRecord(const ProtoValue& record) {
  if (record.type() != ProtoValue::TYPE_OBJECT) {
    LMXQ_ERRO("断点信息格式错误，重新下载 %s", files_.RecordFile().c_str());
    return false;
  }
  try {
    int64_t readFt = 0;
    GetFileModifiedTime(files_.DataFile(), readFt);
    const int64_t ft = record["ft"].integer();
    const int64_t fs = record["fs"].integer();
    const std::string& fh = record["fh"].string();
    const int64_t ps = record["ps"].integer();
    const int64_t ct = record["ct"].integer();
    const int64_t isCdn = record["is_cdn"].integer();
    LMXQ_INFO("read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s", static_cast<long long>(readFt),
              static_cast<long long>(ft), static_cast<long long>(expectedSize_), static_cast<long long>(fs),
              taskKey_.c_str(), fh.c_str());
    if (static_cast<uint64_t>(fs) != expectedSize_ || !EqualsIgnoreCase(fh, taskKey_)) {
      // Another package's bytes must never be mixed into this one.
      LMXQ_ERRO("断点信息属于其他文件(大小或MD5不同)，重新下载 %s", files_.RecordFile().c_str());
      return false;
    }
    RangeList gaps;
    if (!ReadGapList(record["gl"], expectedSize_, gaps)) {
      LMXQ_ERRO("断点信息缺口列表无效，重新下载 %s", files_.RecordFile().c_str());
      return false;
    }
    TaskDownloadLog restored(nullptr);
    ReadLogMap(record, restored);
    gaps_ = std::move(gaps);
    nonHttpBytes_ = static_cast<uint64_t>(ps);
    accumulatedMs_ = static_cast<uint64_t>(ct);
    cdnUsed_ = isCdn != 0;
    log_->lines.insert(log_->lines.end(), restored.lines.begin(), restored.lines.end());
    log_->analysis.insert(log_->analysis.end(), restored.analysis.begin(), restored.analysis.end());
    for (const auto& [name, bytes] : restored.bytesPerSource) log_->bytesPerSource[name] = bytes;
    for (const auto& [name, ms] : restored.timePerSource) log_->timePerSource[name] = ms;
    return true;
  } catch (const ProtoValueException& e) {
    LMXQ_ERRO("断点信息格式错误(%s)，重新下载 %s", e.GetMessage().c_str(), files_.RecordFile().c_str());
    return false;
  }
}
