// CDownloadTask: downloads one file of known size (or of a size the first answer names)
// from several HTTP sources at once into a pre-sized data file, resumes from its resume record, switches to a CDN
// source when the normal sources are too slow or all fail, keeps the download log for the report, and tells the
// application about progress once per second and about the end once. Main thread only.
//
// It coordinates: the run scheduler decides what each source fetches and what is on
// disk, the sources fetch, the verifier hashes, the source watch keeps the time rules.
// docs/ENGINE.md draws the whole map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/BlockChecker.h"
#include "downloader/FileVersions.h"
#include "downloader/LoopWatch.h"
#include "downloader/RunScheduler.h"
#include "downloader/SourceWatch.h"
#include "downloader/TaskChecks.h"
#include "downloader/TaskCodes.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFileLock.h"
#include "downloader/TaskFiles.h"
#include "downloader/TaskHost.h"
#include "downloader/TaskMetaFile.h"
#include "downloader/TaskPhase.h"
#include "downloader/TaskSources.h"
#include "downloader/TaskVerifier.h"

using DownloadProgressCallback = void (*)(uint64_t ownerContext, uint64_t total, uint64_t completed, uint32_t speed);
// `md5`: when the task key is an MD5 and the task succeeded, the lower-case hex MD5 of
// the delivered file, hashed while it was downloaded (or read when it was found
// complete); empty otherwise or when the file could not be read back.
using DownloadCompletionCallback = void (*)(uint64_t ownerContext, int32_t et, int32_t ec, const std::string& md5);
// A line for the user about something the task did on its own, such as dropping a
// source that sent a bad block.
using DownloadNoticeCallback = void (*)(uint64_t ownerContext, const std::string& line);

// A source the task dropped as failed: its URL as first given, the address it was pinned
// to (empty when none) and the pair that failed it.
struct SourceFailure {
  std::string url;
  std::string address;
  int32_t et = 0;
  int32_t ec = 0;
};

class CDownloadTask {
 public:
  CDownloadTask(const TaskEnvironment& env, const std::string& url, const std::string& ipListText,
                const std::string& cdnHost, uint64_t cdnMinSpeed, const std::string& fullName,
                const std::string& taskKey, std::optional<uint64_t> expectedSize, const std::string& extraInfoJson);
  virtual ~CDownloadTask();
  CDownloadTask(const CDownloadTask&) = delete;
  CDownloadTask& operator=(const CDownloadTask&) = delete;

  void SetOwnerContext(uint64_t context) { ownerContext_ = context; }
  void SetCallbacks(DownloadProgressCallback progress, DownloadCompletionCallback completion) {
    progress_ = progress;
    completion_ = completion;
  }

  void SetNoticeCallback(DownloadNoticeCallback notice) { notice_ = notice; }
  // What the file is checked against besides the task key; before StartTask.
  void SetChecks(const TaskChecks& checks);

  // Loads the resume record or pre-sizes the data file and starts the sources. May end
  // the task at once (found complete, nothing left, data file not creatable).
  bool StartTask();
  // Books source times, saves the resume record, drops every source, stops hashing.
  bool StopTask();
  // Ends the task: stop, report, final move on success, completion callback; then the
  // host retires the task. `code` 0 is success.
  void OnTaskCompleted(int32_t code);
  void LogPause();

  // Lists the source and gives the next idle source work.
  bool AddSource(std::unique_ptr<CDownloadPeer> source);
  // A source beyond the ones the task picks itself: another URL of the same file (a
  // mirror) when `address` is empty, else `url`'s host pinned to `address`. False when
  // the task is not running.
  bool AddHttpSource(const std::string& url, const std::string& address);
  // Gives the first idle source a free run, or lets the fastest idle one take over the
  // rest of a slow run. False when nothing was started.
  bool DownloadNextEmptyBlock();
  // Source events, routed here by the host.
  void OnRangeCompleted(CDownloadPeer* source, int32_t et, int32_t ec);
  // Books the whole blocks at the front of the source's run that are written.
  void OnBlocksWritten(CDownloadPeer* source);
  void OnSourceResolved(CDownloadPeer* source);
  void OnSourceRedirected(const std::string& displayName, const std::string& location);
  void OnSourceRetry(CDownloadPeer* source, int32_t et, int32_t ec, int32_t times);
  // The answer to the request asked to the end of the file named its size: the data
  // file gets it, and the other sources start.
  void OnSizeFound(CDownloadPeer* source, uint64_t size);
  // The hashing thread has finished: the check of a found target, or the digest of
  // the downloaded file, is ready.
  void OnHashed();
  // A block's check against the block list has ended.
  void OnBlockVerdict(const BlockVerdict& verdict);
  // The once-per-second step; false asks the queue to end the task with 809.
  bool Tick();

  uint64_t GetCompletedSize() const { return scheduler_.CompletedBytes(); }
  // Every byte below it is on disk and out of the gap list (with a block list, verified).
  uint64_t BookedEnd() const { return scheduler_.BookedEnd(); }
  // The file's size; 0 while no answer has named it.
  uint64_t ExpectedSize() const { return expectedSize_; }
  void FillTaskStats();
  // Resume record.
  void SaveMeta();
  bool LoadMeta();

  TaskState State() const { return StateOf(phase_); }
  bool HasSource(const CDownloadPeer* source) const { return sources_.Has(source); }
  const std::string& GetUrl() const { return url_; }
  const std::string& GetTaskKey() const { return taskKey_; }
  const std::string& GetFinalPath() const { return files_.FinalPath(); }
  const CTaskFiles& Files() const { return files_; }
  // Why the task ended with kTaskCodeCreateFileFailed: the file and its errno.
  const TaskFileError& FileError() const { return fileError_; }
  // The sources dropped as failed, with the (et, ec) that failed them, in order.
  const std::vector<SourceFailure>& SourceFailures() const { return failures_; }
  const TaskDownloadLogPtr& GetLog() const { return log_; }
  const RangeList& Gaps() const { return scheduler_.Gaps(); }
  const BlockList& Blocks() const { return scheduler_.Blocks(); }
  size_t SourceCount() const { return sources_.Count(); }
  const SourceList& Sources() const { return sources_.List(); }
  bool IsCdnSwitched() const { return cdnSwitched_; }
  void FreeRetiredSources() { sources_.FreeRetired(); }

 private:
  // The one place the phase changes: logs "from -> to" and refuses a move the phase
  // table does not allow (a debug build stops there).
  bool SetPhase(TaskPhase next);
  // Whether the task still runs: asked again after every call that may have ended it.
  bool Running() const { return State() == TaskState::kRunning; }
  // The checks before any file is touched: a usable size, the files free of other
  // engines, no link at the data file's name. Ends the task and returns false otherwise.
  bool ClaimFiles();
  // The target is already there with the expected size: without an MD5 key it is taken
  // as complete at once; with one, its content is checked on the hashing thread and the
  // task goes on in OnHashed. False when it has to be downloaded afresh.
  bool CheckFoundTarget();
  void FoundComplete(const std::string& digest);
  // Pre-sizes a new data file with everything missing, then downloads.
  bool StartFresh();
  // The gap list describes the data file: hash what is there, start the sources.
  bool StartDownloading();
  void StartSources();
  // Until an answer names the file's size, one idle source asks from byte 0 to the end;
  // the others wait. With no source left to ask the task ends at once.
  bool AskForTheSize();
  // Everything is on disk: completes once the digest is ready (at once without one).
  void FinishWhenHashed();
  // The digest is ready: completes, or fails when the file is not the expected SHA-256.
  void EndHashed(const std::string& digest);
  // Lends [first, last], its request asking up to `requestLast` (0: the run's end), and
  // starts `source` on it; a source that cannot start is dropped.
  bool StartRun(CDownloadPeer* source, uint64_t first, uint64_t last, uint64_t requestLast = 0);
  bool TakeOver(const CRunScheduler::Decision& decision);
  // The end game: the taker fetches the rest of the slow source's run beside it.
  bool StartRace(const CRunScheduler::Decision& decision);
  // `winner`'s run of a race has landed: its rival is stopped before it writes another
  // byte, what it wrote before its rival's part is booked as its own, and the race ends.
  void EndRace(const BlockRecord* winner);
  // What `source` wrote is booked: counts it, saves, queues the blocks it completed for
  // their check, lets the hash on.
  void BookWritten(CDownloadPeer* source, const CRunScheduler::Booking& booking);
  // Starts the block checker on the data file and queues the blocks already there.
  bool StartBlockChecks();
  // A block failed its check: drops the sources blamed for it, and ends the task when
  // no source is left.
  void DropBadBlockSources(const CBlockAudit::BadBlock& bad);
  // Every byte is booked and checked: completes once the digest is ready.
  void FinishIfComplete();
  void Notice(const std::string& line);
  // Logs and removes a source that failed for good; switches to the CDN when it was
  // the last normal source. Its run, if any, goes back to the pool.
  void DropFailedSource(CDownloadPeer* source, int32_t et, int32_t ec);
  void DropSourcesBelowFloor(uint32_t now, uint32_t taskSpeed);
  // The clock, noting that the loop runs: after a hold of the loop, the sources are
  // judged only on what the task could see since (the scheduler's JudgeFrom).
  uint32_t LoopNow();
  // A source about to be dropped in the middle of its run: its writer stops, and what
  // it wrote is booked rather than asked for again.
  void KeepWrittenBytes(CDownloadPeer* source);
  void SwitchToCdnWhenSlow(uint32_t now, uint64_t completed);
  // False when the CDN host makes no URL of the task's: nothing was added.
  bool AddCdnSource();
  std::string SourceText(const CDownloadPeer* source) const;
  void LogNewestLine();
  // `source` failed for answering with another version than its server's. A version
  // its server named in this run: the server republished the file, and the failure is
  // followed up like any other (true). A version the resume record named: the bytes on
  // disk are not what the server serves, and the download begins again at once (false).
  bool NoteVersionChange(const CDownloadPeer* source);
  // Begins the download again on the versions the servers serve now, telling `why`; at
  // most kVersionRestartLimit times, then the task ends (false).
  bool StartOverForNewVersion(const char* why);
  std::unique_ptr<CHttpDownloadPeer> MakeAddedSource(const std::string& url, const std::string& address) const;
  // Keeps the record's "ft" within a second or so of the data file's time while bytes of
  // unfinished runs land, so that a resume can tell the file apart from a replaced one.
  void SaveMetaWhenDataFileChanged();
  // A start that booked nothing leaves no files behind (see madeDataFile_); called by
  // StopTask when nothing was booked.
  void RemoveFilesOfAnEmptyStart();

  TaskEnvironment env_;
  TaskDownloadLogPtr log_;
  // Shared with every HTTP source (made before them).
  std::shared_ptr<CFileVersions> versions_;
  uint64_t ownerContext_ = 0;
  DownloadProgressCallback progress_ = nullptr;
  DownloadCompletionCallback completion_ = nullptr;
  DownloadNoticeCallback notice_ = nullptr;
  std::string url_;
  std::vector<std::string> ipList_;
  size_t sourceLimit_ = 3;
  std::string taskKey_;
  CTaskFiles files_;
  std::string cdnHost_;
  uint64_t cdnMinSpeed_ = 0;
  bool cdnSwitched_ = false;
  bool cdnUsed_ = false;
  uint64_t accumulatedMs_ = 0;
  uint32_t startTick_ = 0;
  // Made without a size: the first source asks from byte 0 to the end of the file, and
  // its answer names the size before the other sources start.
  const bool sizeFromAnswer_;
  uint64_t expectedSize_ = 0;
  uint64_t nonHttpBytes_ = 0;
  TaskPhase phase_ = TaskPhase::kIdle;
  TaskResult resultStatus_ = TaskResult::kNone;
  CTaskMetaFile meta_;
  // Held from the start until the task stops, or after the final move when it completes.
  TaskFileLock lock_;
  // This start made the data file under its claim: when it stops with nothing booked,
  // nothing of its files can be resumed and they go before the claim does.
  bool madeDataFile_ = false;
  CRunScheduler scheduler_;
  CTaskSources sources_;
  CTaskVerifier verifier_;
  CBlockChecker checker_;
  CSourceWatch watch_;
  CLoopWatch loop_;
  std::string digest_;
  int64_t savedFileTime_ = 0;
  TaskFileError fileError_;
  // The versions the origins of failed sources serve now, by origin key.
  std::map<std::string, std::string> movedVersions_;
  int versionRestarts_ = 0;
  std::vector<SourceFailure> failures_;
  // The sources added to the task's own (URL, pinned address or empty).
  std::vector<std::pair<std::string, std::string>> addedSources_;
};
