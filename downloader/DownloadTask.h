// CDownloadTask: downloads one file of known size from several HTTP sources at once
// into a pre-sized data file, resumes from its resume record, switches to a CDN source
// when the normal sources are too slow or all fail, keeps the download log for the
// report, and tells the application about progress once per second and about the end
// once. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "downloader/BlockPlan.h"
#include "downloader/FileHasher.h"
#include "downloader/RangeList.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFileLock.h"
#include "downloader/TaskFiles.h"
#include "downloader/TaskMetaFile.h"

class CDownloadPeer;
class CHttpDownloadPeer;

using DownloadProgressCallback = void (*)(uint64_t ownerContext, uint64_t total, uint64_t completed, uint32_t speed);
// `md5`: when the task key is an MD5 and the task succeeded, the lower-case hex MD5 of
// the delivered file, hashed while it was downloaded (or read when it was found
// complete); empty otherwise or when the file could not be read back.
using DownloadCompletionCallback = void (*)(uint64_t ownerContext, int32_t et, int32_t ec, const std::string& md5);

// Completion codes of a task (with et 3), and the code of a source dropped for speed.
enum TaskCode : int32_t {
  // The data file could not be created or sized, or a symbolic link stands at its name.
  kTaskCodeCreateFileFailed = 6,
  // Another task (of this process or another one) holds the files of this final path.
  kTaskCodeFilesInUse = 7,
  // The expected size is 0, or more than a file can hold here.
  kTaskCodeBadSize = 8,
  // No source for longer than kNoSourceLimitMs.
  kTaskCodeNoSource = 809,
  // A source dropped (with et 3) for staying below the speed floor.
  kSourceCodeTooSlow = 3004,
};
// The values are stored (the report's "status"): never renumber.
enum class TaskState : int32_t { kStopped = 0, kRunning = 1 };
enum class TaskResult : int32_t { kNone = 0, kSucceeded = 1, kFailed = 2 };
// Without any source for longer than this, the task ends with kTaskCodeNoSource.
inline constexpr uint32_t kNoSourceLimitMs = 10000;
// Slower than the CDN threshold for longer than this, the task adds its CDN source.
inline constexpr uint32_t kCdnSwitchAfterMs = 20000;
// How long a busy source may stay below the speed floor.
inline constexpr uint32_t kSpeedFloorMs = 30000;
// Below the floor this long, a source counts as stalled for a taker of unknown speed.
inline constexpr uint32_t kStallMs = 2000;

class CDownloadTask {
 public:
  CDownloadTask(const std::string& url, const std::string& ipListText, const std::string& cdnHost, uint64_t cdnMinSpeed,
                const std::string& fullName, const std::string& taskKey, uint64_t expectedSize,
                const std::string& extraInfoJson);
  virtual ~CDownloadTask();
  CDownloadTask(const CDownloadTask&) = delete;
  CDownloadTask& operator=(const CDownloadTask&) = delete;

  void SetOwnerContext(uint64_t context) { ownerContext_ = context; }
  void SetCallbacks(DownloadProgressCallback progress, DownloadCompletionCallback completion) {
    progress_ = progress;
    completion_ = completion;
  }

  // Loads the resume record or pre-sizes the data file and starts the sources. May end
  // the task at once (found complete, nothing left, data file not creatable).
  bool StartTask();
  // Books source times, saves the resume record and drops every source.
  bool StopTask();
  // Ends the task: stop, report, final move on success, completion callback; then the
  // queue retires the task. `code` 0 is success.
  void OnTaskCompleted(int32_t code);
  void LogPause();

  // Block scheduling.
  bool AddSource(std::unique_ptr<CDownloadPeer> source);
  bool DownloadNextEmptyBlock();
  bool RemoveRequestBlock(uint64_t first, uint64_t last);
  void OnRangeCompleted(CDownloadPeer* source, int32_t et, int32_t ec);
  // Books the whole blocks at the front of the source's run that are written, as if
  // each had been a request of its own.
  void OnBlocksWritten(CDownloadPeer* source);
  // The hashing thread has finished: the check of a found target, or the digest of
  // the downloaded file, is ready.
  void OnHashed();
  // The once-per-second step; false asks the queue to end the task with 809.
  bool Tick();
  void AddCdnSource();

  // Source events routed by the queue.
  void OnSourceResolved(CDownloadPeer* source);
  void OnSourceRedirected(const std::string& displayName, const std::string& location);
  void OnSourceRetry(CDownloadPeer* source, int32_t et, int32_t ec, int32_t times);

  // Speed accounting.
  uint64_t GetCompletedSize() const;
  void AddSourceBytes(CDownloadPeer* source, uint64_t length);
  void AddSourceTime(CDownloadPeer* source);
  void FillTaskStats();

  // Resume record.
  void SaveMeta();
  bool LoadMeta();

  bool HasSource(const CDownloadPeer* source) const;
  const std::string& GetUrl() const { return url_; }
  const std::string& GetTaskKey() const { return taskKey_; }
  const std::string& GetFinalPath() const { return files_.FinalPath(); }
  const CTaskFiles& Files() const { return files_; }
  const TaskDownloadLogPtr& GetLog() const { return log_; }
  const RangeList& Gaps() const { return gaps_; }
  const BlockList& Blocks() const { return blocks_; }
  size_t SourceCount() const { return sources_.size(); }
  const std::list<std::unique_ptr<CDownloadPeer>>& Sources() const { return sources_; }
  bool IsCdnSwitched() const { return cdnSwitched_; }
  // Sources removed while one of their own calls may still be on the stack; the queue
  // frees them (and finished tasks) from its timer.
  void FreeRetiredSources();

 private:
  // Every change of state goes through here and is logged.
  void SetState(TaskState next);
  void ResetSources();
  // Takes the source out of the list after stopping it; frees it later.
  void RetireSource(CDownloadPeer* source);
  // The target is already there with the expected size: without an MD5 key it is taken
  // as complete at once; with one, its content is checked on the hashing thread and the
  // task goes on in OnHashed. False when it has to be downloaded afresh.
  bool CheckFoundTarget();
  void FoundComplete(const std::string& digest);
  // Pre-sizes a new data file with everything missing, then downloads.
  bool StartFresh();
  // The gap list describes the data file: hash what is there, start the sources.
  bool StartDownloading();
  // Starts hashing the data file when the task key is an MD5.
  void StartHashing();
  // Lets the hashing thread go as far as the booked prefix of the file.
  void AdvanceHashing();
  // Everything is on disk: completes once the digest is ready (at once without one).
  void FinishWhenHashed();
  // Takes [first, last], written by `source`, out of the gap list and books it.
  void BookWritten(CDownloadPeer* source, uint64_t first, uint64_t last);
  // How much the source's next request asks for (see RunLength).
  uint64_t NextRequestLength(const CDownloadPeer& source) const;
  bool ApplyRecord(const ProtoValue& record);
  // The checks before any file is touched: a usable size, the files free of other
  // engines, no link at the data file's name. Ends the task and returns false otherwise.
  bool ClaimFiles();
  std::unique_ptr<CHttpDownloadPeer> MakeHttpSource(const std::string& url, bool pinned) const;
  void StartSources();
  // Lists the block and starts `source` on it; a source that cannot start is dropped.
  bool StartBlock(CDownloadPeer* source, std::unique_ptr<BlockRecord> block);
  // Nothing free: the fastest idle source takes over the rest of the slowest block in
  // flight, when that is worth it.
  bool TakeOverSlowBlock();
  CDownloadPeer* FastestIdleSource() const;
  // Drops every busy source that has stayed below the speed floor for kSpeedFloorMs,
  // as if it had failed.
  void DropSourcesBelowFloor(uint32_t now, uint32_t taskSpeed);
  // Logs and removes a source that failed for good; switches to the CDN when it was
  // the last normal source. Its block, if any, goes back to the pool.
  void DropFailedSource(CDownloadPeer* source, int32_t et, int32_t ec);
  std::string SourceText(const CDownloadPeer* source) const;
  uint32_t HttpAverageSpeed() const;
  void LogNewestLine();

  TaskDownloadLogPtr log_;
  uint64_t ownerContext_ = 0;
  DownloadProgressCallback progress_ = nullptr;
  DownloadCompletionCallback completion_ = nullptr;
  RangeList gaps_;
  BlockList blocks_;
  std::list<std::unique_ptr<CDownloadPeer>> sources_;
  std::vector<std::unique_ptr<CDownloadPeer>> retired_;
  std::string url_;
  std::vector<std::string> ipList_;
  int32_t sourceLimit_ = 3;
  std::string taskKey_;
  CTaskFiles files_;
  std::string cdnHost_;
  uint64_t cdnMinSpeed_ = 0;
  uint32_t lastFastTick_ = 0;
  bool cdnSwitched_ = false;
  bool cdnUsed_ = false;
  uint64_t accumulatedMs_ = 0;
  uint32_t startTick_ = 0;
  uint64_t expectedSize_ = 0;
  uint32_t sourcelessSince_ = 0;
  // The gap list describes the data file (fresh or loaded); until then nothing is saved.
  bool gapsValid_ = false;
  TaskState state_ = TaskState::kStopped;
  uint64_t nonHttpBytes_ = 0;
  TaskResult resultStatus_ = TaskResult::kNone;
  CTaskMetaFile meta_;
  std::string extraInfo_;
  // Held from the start until the task stops, or after the final move when it completes.
  TaskFileLock lock_;
  // The MD5 of the data file as it lands (or of a found target while it is checked).
  CFileHasher hasher_;
  bool checkingFoundTarget_ = false;
  // Every byte is on disk; the task ends when the hashing thread has caught up.
  bool verifying_ = false;
  std::string digest_;
};
