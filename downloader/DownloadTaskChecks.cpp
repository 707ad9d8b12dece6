// CDownloadTask, what vouches for the bytes: the found target, the whole-file hash and
// its SHA-256, the block list's verdicts, and a file that changed on its servers.
#include <algorithm>
#include <cassert>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpError.h"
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

static constexpr const char* kLogModule = ".\\downloader\\DownloadTask";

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
    // The record must not call these bytes complete again: the next run starts over. The
    // bytes stay until then, for whoever wants to see what arrived instead.
    scheduler_.MarkAllMissing();
    madeDataFile_ = false;
    OnTaskCompleted(kTaskCodeSha256Mismatch);
    return;
  }
  OnTaskCompleted(0);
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

bool CDownloadTask::NoteVersionChange(const CDownloadPeer* source) {
  if (!source->IsHttp()) return true;
  const auto* http = static_cast<const CHttpDownloadPeer*>(source);
  movedVersions_[http->OriginKey()] = http->SeenValidator();
  if (!versions_->FromRecord(http->OriginKey())) {
    // The server republished the file during this run: it is done, and sources still
    // serving their versions go on. What follows is what follows any failure.
    return true;
  }
  // The record named this server's version for the bytes on disk, and it serves another
  // now: those bytes are not of the file it serves, and no source may add to them.
  LMXQ_ERRO("断点信息的文件版本已不是服务器上的版本 %s", GetFinalPath().c_str());
  for (const auto& s : sources_.List()) {
    if (const BlockRecord* run = s->Block()) {
      s->Stop();
      scheduler_.Withdraw(run);
    }
    AddSourceTime(*log_, *s, env_.clock());
  }
  sources_.RetireAll();
  StartOverForNewVersion("the file on the server changed since the partial download was saved; starting over");
  return false;
}

bool CDownloadTask::StartOverForNewVersion(const char* why) {
  if (versionRestarts_ >= kVersionRestartLimit) {
    LMXQ_ERRO("文件在服务器上再次更新，放弃下载 %s", GetFinalPath().c_str());
    OnTaskCompleted(kTaskCodeFileKeepsChanging);
    return false;
  }
  ++versionRestarts_;
  log_->AddLogLine("任务状态", FormatW("文件在服务器上已更新，重新下载:%s", GetFileName(GetFinalPath()).c_str()));
  LogNewestLine();
  Notice(why);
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
