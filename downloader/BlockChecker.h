// CBlockChecker: checks blocks of a data file against a block list on a worker thread
// of its own. The owner queues a block once its bytes are on disk (Check); the thread
// reads it back, hashes it with SHA-256 and hands the verdict to the owner's callback
// on the main thread. Reading and hashing a block never happen on the main thread.
// One thread is enough: SHA-256 runs at well over a gigabyte a second on one core,
// faster than the whole-file MD5 the engine computes beside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/thread/SimpleThread.h"
#include "downloader/BlockList.h"

struct BlockVerdict {
  uint32_t block = 0;
  // Whatever the owner passed with the check (a source's id, say).
  uint64_t tag = 0;
  // The block's bytes could be read in full; false for a read error or a file shorter
  // than the list says (then `matches` is false too).
  bool read = false;
  // They hash to the list's digest.
  bool matches = false;
  // SHA-256 of what was read, lower-case hex (empty when it could not be read).
  std::string digest;
};

class CBlockChecker : public CSimpleThread {
 public:
  // Runs on the main thread, once per check, in the order the checks were queued.
  using VerdictCallback = std::function<void(const BlockVerdict&)>;

  CBlockChecker() = default;
  ~CBlockChecker() override;

  // Opens `dataFile` (never through a link) and starts the thread that checks its
  // blocks against `list`; verdicts go to `onVerdict`. Stops an earlier run first.
  // False when the file cannot be opened or no thread can be started. Main thread.
  bool Start(const std::string& dataFile, std::shared_ptr<const CBlockList> list, VerdictCallback onVerdict);
  // Queues block `index` with `tag`. False when not started or `index` is not a block
  // of the list. Main thread.
  bool Check(uint32_t index, uint64_t tag = 0);
  // Drops queued checks and ends the thread; no verdict is delivered after it returns,
  // not even one already on its way to the main thread. Main thread.
  void Stop();
  // Checks queued since Start whose verdicts have not been delivered yet. Main thread.
  size_t Outstanding() const;
  const CBlockList* List() const { return list_.get(); }

  void Run() override;

 protected:
  void WakeForStop() override;

 private:
  struct Job {
    uint32_t block;
    uint64_t tag;
  };
  // Shared with verdicts in flight to the main thread; a verdict whose sink has gone
  // (the run was stopped) is dropped there.
  struct Sink {
    VerdictCallback onVerdict;
    size_t outstanding = 0;
  };

  bool TakeJob(Job& job);
  static void Deliver(const std::weak_ptr<Sink>& sink, const BlockVerdict& verdict);

  // Set before the thread starts and left alone until it has been joined.
  int fd_ = -1;
  std::shared_ptr<const CBlockList> list_;
  std::weak_ptr<Sink> verdictSink_;

  std::shared_ptr<Sink> sink_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
};
