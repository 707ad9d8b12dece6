// CDownloadTask, carrying out the run scheduler's decisions: sources added, runs
// started and taken over, written bytes booked, failed and slow sources dropped, and
// the CDN source added.
#include <algorithm>
#include <cassert>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/UrlOrigin.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/DownloadTask.h"
#include "downloader/ResumeCheck.h"
#include "downloader/TaskClaim.h"
#include "downloader/TaskLogLines.h"
#include "downloader/TaskStatistics.h"
#include "downloader/logger/DownloadReport.h"
#include "downloader/peer/HttpDownloadPeer.h"

// Turns the scheduler's decisions into calls on the sources and keeps both sides in step: a run is
// lent, written, withdrawn and booked. A source's end arrives in OnRangeCompleted and its progress
// in OnBlocksWritten; both lead to BookWritten, which saves the record and feeds the block checks
// and the whole-file hash. The end of a run then asks DownloadNextEmptyBlock for another. Starting
// a request, ending a race or dropping a source can end the task or remove a source, so Running()
// and HasSource() are asked again after such steps.
static constexpr const char* kLogModule = ".\\downloader\\DownloadTask";

std::string CDownloadTask::SourceText(const CDownloadPeer* source) const {
  if (!source->IsHttp()) return {};
  return FormatW("p2p:0 url:%s", static_cast<const CHttpDownloadPeer*>(source)->GetUrl().c_str());
}

// False, with nothing remembered, when the task is not running. An empty `address` means that the
// server is reached by name.
bool CDownloadTask::AddHttpSource(const std::string& url, const std::string& address) {
  if (!Running()) return false;
  // A start over lists it again with the task's own sources.
  addedSources_.emplace_back(url, address);
  return AddSource(MakeAddedSource(url, address));
}

std::unique_ptr<CHttpDownloadPeer> CDownloadTask::MakeAddedSource(const std::string& url,
                                                                  const std::string& address) const {
  auto peer = sources_.MakeHttp(url, !address.empty());
  // The pinned address carries no port, so the port comes from the URL.
  if (!address.empty()) peer->SetIp(address, static_cast<uint16_t>(GetPortFromUrl(url)));
  LMXQ_INFO("添加源 url:%s ip:%s", url.c_str(), address.c_str());
  return peer;
}

// Hands the source to the list and looks for work at once. The result is true even when no run
// could be started, and the scheduler may pick another source than the new one.
bool CDownloadTask::AddSource(std::unique_ptr<CDownloadPeer> source) {
  sources_.Add(std::move(source));
  DownloadNextEmptyBlock();
  return true;
}

bool CDownloadTask::DownloadNextEmptyBlock() {
  // No gap list: the size is still to be asked for, or a found target is being checked.
  if (!scheduler_.IsKnown()) return sizeFromAnswer_ && phase_ == TaskPhase::kDownloading && AskForTheSize();
  // LoopNow is evaluated before NextRun is entered, so after a hold of the loop the scheduler's
  // starting point for judging silence has already been moved when it compares the sources.
  const CRunScheduler::Decision d = scheduler_.NextRun(sources_.List(), LoopNow());
  // At most one run starts per call: on free bytes, on the rest of a slow source's run, or on
  // bytes that a slow source keeps as well (a race).
  switch (d.kind) {
    case CRunScheduler::Decision::Kind::kFreeRun:
      return StartRun(d.source, d.range.first, d.range.last, d.requestLast);
    case CRunScheduler::Decision::Kind::kTakeOver:
      return TakeOver(d);
    case CRunScheduler::Decision::Kind::kRace:
      return StartRace(d);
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

// `last` ends the lent run, while `requestLast` is how far the request itself reaches and may lie
// beyond it: with 0-999 and a requestLast of 4999 the source asks for 5000 bytes but owns only the
// first 1000.
bool CDownloadTask::StartRun(CDownloadPeer* source, uint64_t first, uint64_t last, uint64_t requestLast) {
  const std::string text = SourceText(source);
  // Lent before the request starts: a request can end inside StartDownload, and its
  // completion must find the run in flight.
  BlockRecord* run = scheduler_.Lend(first, last, requestLast);
  const bool started = source->StartDownload(run);
  if (!Running()) return false;  // the request ended at once and the task with it
  const char* format = started ? "%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d"
                               : "%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d";
  LMXQ_INFO(format, text.c_str(), source->DataFilePath().c_str(), static_cast<long long>(first),
            static_cast<long long>(last), static_cast<int>(sources_.Count()));
  if (started && requestLast == kRequestToTheEnd) {
    LMXQ_INFO("请求至文件末尾");
  } else if (started && requestLast > last) {
    LMXQ_INFO("请求延伸至 %lld", static_cast<long long>(requestLast));
  }
  if (started) return true;
  // The start was refused: the range goes back so that another source can get it.
  scheduler_.Withdraw(run);
  // A source that refused the start yet still counts as busy is retired; an idle one stays listed
  // and can be chosen again.
  if (HasSource(source) && source->IsBusy()) sources_.Retire(source);
  return false;
}

// Cuts a slow source's run in two and gives the tail to d.source. With a run of 0-999 and
// LowerBlockEnd returning 600, the slow source keeps 0-599 and the new run is 600-999; if it is
// stalled and d.range.last is 1999, the new run is 600-1999.
bool CDownloadTask::TakeOver(const CRunScheduler::Decision& d) {
  BlockRecord* run = d.slow->Block();
  // Both ends are copied before the run is cut, since the checks and the log below need them as
  // they were.
  const uint64_t first = run->first;
  const uint64_t last = run->last;
  // The returned position decides, not d.point: it is the first byte no longer left to the slow
  // source, and it can even lie past the run's end.
  const uint64_t end = d.slow->LowerBlockEnd(d.point);
  if (end > last) return false;  // the slow source wrote its run out meanwhile
  // A stalled source's place may reach past its run, into the free bytes after it.
  const uint64_t takenLast = std::max(end, d.range.last);
  LMXQ_INFO("%s 接管慢速块 %lld-%lld 原块 %lld-%lld 慢速源:%s %u字节/秒%s 接管源:%s %u字节/秒", GetFinalPath().c_str(),
            static_cast<long long>(end), static_cast<long long>(takenLast), static_cast<long long>(first),
            static_cast<long long>(last), d.slow->GetDisplayName().c_str(), d.slow->RecentSpeed(),
            d.stalled ? " 已停滞" : "", d.source->GetDisplayName().c_str(), d.source->SettledSpeed());
  d.slow->MarkRelieved();
  if (d.stalled) d.slow->RestUntil(env_.clock() + kStallRestMs);
  // Nothing is left to the slow source, so its whole run is given back before StartRun lends the
  // same bytes again.
  if (end == first) {
    d.slow->ReleaseBlock();
    scheduler_.Withdraw(run);
  }
  const bool started = StartRun(d.source, end, takenLast, d.requestLast);
  // The slow source may already have written all that the cut left it, so it is asked to end its
  // run now. StartRun can have ended the task or removed the source, hence the checks.
  if (Running() && HasSource(d.slow)) d.slow->EndIfBlockWritten();
  return started;
}

bool CDownloadTask::StartRace(const CRunScheduler::Decision& d) {
  // Kept for comparison after StartRun: the race is noted only if the slow source still holds this
  // very run, not another one it got meanwhile.
  const BlockRecord* owned = d.slow->Block();
  LMXQ_INFO("%s 竞速块 %lld-%lld 慢速源:%s %u字节/秒 竞速源:%s %u字节/秒", GetFinalPath().c_str(),
            static_cast<long long>(d.range.first), static_cast<long long>(d.range.last),
            d.slow->GetDisplayName().c_str(), d.slow->RecentSpeed(), d.source->GetDisplayName().c_str(),
            d.source->SettledSpeed());
  if (!StartRun(d.source, d.range.first, d.range.last)) return false;
  // The run may have ended inside StartRun already.
  if (HasSource(d.source) && d.source->Block() != nullptr && HasSource(d.slow) && d.slow->Block() == owned) {
    scheduler_.Race(owned, d.source->Block());
  }
  return true;
}

// Called with a run that ended well and is still in flight, since the rival is looked up through
// it. Example: the owner has 0-999 and wrote 700 bytes when the racer of 400-999 wins. The owner
// is stopped and booked for 0-399; the winner's 400-999 is booked by OnRangeCompleted. If the
// owner wins instead, the racer is booked for nothing.
void CDownloadTask::EndRace(const BlockRecord* winner) {
  const BlockRecord* rivalRun = scheduler_.RivalOf(winner);
  if (rivalRun == nullptr) return;
  CDownloadPeer* rival = sources_.Owning(rivalRun);
  // No source holds the rival run any more, so withdrawing it is all that is left to do.
  if (rival == nullptr) {
    scheduler_.Withdraw(rivalRun);
    return;
  }
  rival->LowerBlockEnd(0);  // not another byte from it
  // Read after the end was lowered, so that the count is final, and before Withdraw, after which
  // the run is not touched.
  const uint64_t first = rivalRun->first;
  const uint64_t done = rivalRun->done;
  LMXQ_INFO("%s 竞速结束 胜:%lld-%lld 停止:%s %lld-%lld 已写%lld", GetFinalPath().c_str(),
            static_cast<long long>(winner->first), static_cast<long long>(winner->last),
            rival->GetDisplayName().c_str(), static_cast<long long>(first), static_cast<long long>(rivalRun->last),
            static_cast<long long>(done));
  rival->ReleaseBlock();
  scheduler_.Withdraw(rivalRun);
  if (done == 0) return;
  const uint64_t written = first + done - 1;
  // The loser's bytes are in the file too, even where the winner wrote the same place. Its serial
  // is noted for them, and the blocks the scheduler names are checked.
  for (uint32_t index : scheduler_.NoteWriter(first, written, rival->Serial())) checker_.Check(index);
  // The owner's bytes before the racer's start are its own; the rest is the winner's.
  if (first < winner->first) {
    BookWritten(rival, scheduler_.Book(first, std::min(written, winner->first - 1), rival->Serial()));
  }
}

void CDownloadTask::OnRangeCompleted(CDownloadPeer* source, int32_t et, int32_t ec) {
  // A late event of a source that has already left the list changes nothing. The pointer is only
  // printed, never followed.
  if (!HasSource(source)) {
    LMXQ_INFO("peer未找到 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)));
    return;
  }
  BlockRecord* run = source->Block();
  // The run was taken from the source earlier, so there is nothing to book; the source is retired,
  // not given new work.
  if (run == nullptr) {
    LMXQ_INFO("et:%d ec:%d peer block_未分配而移除", et, ec);
    sources_.Retire(source);
    return;
  }
  LMXQ_INFO("%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d", SourceText(source).c_str(), et, ec,
            GetFinalPath().c_str(), static_cast<long long>(run->first), static_cast<int>(run->Length()));
  LMXQ_INFO("%s block+gap begin: %s", GetFinalPath().c_str(), scheduler_.Text().c_str());
  // Copied because the run is not used after Withdraw, while the booking below still needs its
  // ends.
  const uint64_t first = run->first;
  const uint64_t last = run->last;
  // Only a success ends the race: when one side fails, the other goes on alone. This has to come
  // before Withdraw, because the rival is found through this run.
  if (et == 0) EndRace(run);
  if (!Running()) return;
  // Detached first, so that the source holds no pointer to a withdrawn run. DropFailedSource then
  // finds no block and skips its own stop and withdrawal.
  source->DetachBlock();
  scheduler_.Withdraw(run);

  // A failed run is not booked here; what OnBlocksWritten booked earlier stays booked.
  if (et != 0) {
    DropFailedSource(source, et, ec);
    if (!Running()) return;  // the file kept changing on its servers
  } else {
    BookWritten(source, scheduler_.Book(first, last, source->Serial()));
    // No further run is asked for once the file is complete; the task ends when its hash is ready.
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

// Books the finished front of a run while the rest is still arriving, so that the record and the
// hash move on before the run ends.
void CDownloadTask::OnBlocksWritten(CDownloadPeer* source) {
  BlockRecord* run = source->Block();
  if (!Running() || !HasSource(source) || run == nullptr || !scheduler_.IsKnown()) return;
  if (const std::optional<CRunScheduler::Booking> booking = scheduler_.BookLeadingBlocks(*run, source->Serial())) {
    BookWritten(source, *booking);
  }
  // Booking can end the task or take the run away; the extension applies only to the run looked at
  // above.
  if (!Running() || !HasSource(source) || source->Block() != run) return;
  // The run grows in place where the scheduler allows it, so the source carries on without a new
  // StartRun.
  if (const std::optional<uint64_t> last = scheduler_.Extension(*run, *source, sources_.List())) {
    source->RaiseBlockEnd(*last);
  }
}

void CDownloadTask::BookWritten(CDownloadPeer* source, const CRunScheduler::Booking& booking) {
  if (source->IsHttp()) {
    AddSourceBytes(*log_, *source, booking.bytes);
  } else {
    nonHttpBytes_ += booking.bytes;
  }
  // The record is saved before the checks are handed out, and the hash is told last how far the
  // file is booked.
  SaveMeta();
  for (uint32_t index : booking.toCheck) checker_.Check(index);
  verifier_.Advance(scheduler_.BookedEnd());
}

void CDownloadTask::DropFailedSource(CDownloadPeer* source, int32_t et, int32_t ec) {
  if (source->IsHttp() && !source->IsP2P()) {
    log_->AddLogLine("源失败", FormatW("源：%s失败,et:%d,ec:%d", source->GetDisplayName().c_str(), et, ec));
    const auto* http = static_cast<const CHttpDownloadPeer*>(source);
    failures_.push_back({http->OriginUrl(), http->PinnedAddress(), et, ec});
  }
  // Still set when the source is dropped for being slow. It is stopped before the withdrawal, so
  // that it cannot write into bytes lent to another source.
  if (const BlockRecord* run = source->Block()) {
    source->Stop();
    scheduler_.Withdraw(run);
  }
  AddSourceTime(*log_, *source, env_.clock());
  sources_.Retire(source);
  if (et == http::kUser && ec == http::kVersionChanged && !NoteVersionChange(source)) return;
  // P2P sources do not count: without a normal source left, the task starts over on a new version
  // or brings in the CDN.
  const bool normalLeft =
      std::any_of(sources_.List().begin(), sources_.List().end(), [](const auto& s) { return !s->IsP2P(); });
  if (normalLeft) return;
  // Servers that moved to a new version can still serve the file: the download begins
  // again on it (before the CDN joins, so that no source adds to the old version's
  // bytes) rather than ending for want of a source.
  if (!movedVersions_.empty() &&
      !StartOverForNewVersion("the file changed on the server during the download; starting over")) {
    return;
  }
  if (!cdnSwitched_ && !cdnHost_.empty() && AddCdnSource()) {
    log_->AddLogLine("选取源", CdnAfterFailuresLine(GetCompletedSize(), expectedSize_, cdnHost_));
    LogNewestLine();
  }
}

// Reads the clock for judging the sources. After a gap longer than kLoopHeldMs, silence counts
// from now, so that no source is blamed for the time in which the loop read nothing.
uint32_t CDownloadTask::LoopNow() {
  const uint32_t now = env_.clock();
  if (loop_.Note(now)) {
    scheduler_.JudgeFrom(now);
    LMXQ_INFO("task:%s 主循环被阻塞，源的静默时间从 %u 重新计算", GetFinalPath().c_str(), now);
  }
  return now;
}

void CDownloadTask::DropSourcesBelowFloor(uint32_t now, uint32_t taskSpeed) {
  // Taken once before the loop, because dropping a source can itself bring in the CDN.
  const bool cdnAvailable = !cdnSwitched_ && !cdnHost_.empty();
  for (CDownloadPeer* s : scheduler_.BelowFloor(sources_.List(), now, taskSpeed, cdnAvailable)) {
    // Dropping the previous source may have changed the list or ended the task; the pass then
    // stops, and a later call judges the rest.
    if (!Running() || !HasSource(s)) return;
    LMXQ_INFO("%s 源速度%u字节/秒低于下限%u字节/秒已%u毫秒 %s", GetFinalPath().c_str(), s->AverageSpeed(),
              SpeedFloor(taskSpeed), now - s->SlowSince(), s->GetDisplayName().c_str());
    // Comes before the drop, which withdraws the run: written bytes that are not booked by then
    // would have to be fetched again.
    KeepWrittenBytes(s);
    if (!Running() || !HasSource(s)) return;
    DropFailedSource(s, http::kUser, kSourceCodeTooSlow);
  }
}

void CDownloadTask::KeepWrittenBytes(CDownloadPeer* source) {
  BlockRecord* run = source->Block();
  // A run in a race is left alone, as its rival covers the same bytes.
  if (run == nullptr || scheduler_.RivalOf(run) != nullptr) return;
  source->LowerBlockEnd(0);  // not another byte from it: its count is final
  if (const std::optional<CRunScheduler::Booking> kept = scheduler_.KeepWritten(*run, source->Serial())) {
    LMXQ_INFO("%s 保留慢速源已写入 %lld-%lld %s", GetFinalPath().c_str(), static_cast<long long>(kept->range.first),
              static_cast<long long>(kept->range.last), source->GetDisplayName().c_str());
    BookWritten(source, *kept);
  }
}

bool CDownloadTask::AddCdnSource() {
  // Set before the host is tried, so that an invalid one is tried once and not again after each
  // failure.
  cdnSwitched_ = true;
  // The host part alone: the same text elsewhere in the URL stays, and the user name
  // and password of the URL's own origin do not go to the CDN.
  const std::string cdnUrl = UrlOnHost(url_, cdnHost_);
  if (cdnUrl.empty()) {
    LMXQ_ERRO("CDN地址无效 host:%s %s", cdnHost_.c_str(), GetFinalPath().c_str());
    return false;
  }
  cdnUsed_ = true;
  auto peer = sources_.MakeHttp(cdnUrl, false);
  // Marked before AddSource, which may start a run on it at once.
  peer->SetCdn(true);
  AddSource(std::move(peer));
  return true;
}

void CDownloadTask::SwitchToCdnWhenSlow(uint32_t now, uint64_t completed) {
  if (cdnSwitched_ || cdnHost_.empty()) return;
  const uint32_t httpSpeed = sources_.HttpAverageSpeed();
  // The order matters: the source is added only when the watch finds it due, and the log line is
  // written only when it was really added.
  if (!watch_.CdnDue(now, httpSpeed, cdnMinSpeed_) || !AddCdnSource()) return;
  log_->AddLogLine("选取源", CdnWhenSlowLine(completed, expectedSize_, httpSpeed, cdnMinSpeed_, cdnHost_));
  LogNewestLine();
}
