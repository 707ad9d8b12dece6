// CDownloadPeer: one source of a task's bytes (the class name and the program's logs
// say "peer"; the code and docs say "source"). It fetches one run of blocks at a time
// and announces results as engine events; this base also keeps its speed figures.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct BlockRecord;

class CDownloadPeer {
 public:
  CDownloadPeer(std::string dataFilePath);
  virtual ~CDownloadPeer() = default;
  CDownloadPeer(const CDownloadPeer&) = delete;
  CDownloadPeer& operator=(const CDownloadPeer&) = delete;

  // Takes the run `block` (owned by the task's scheduler) and starts fetching it;
  // false if it cannot start.
  virtual bool StartDownload(BlockRecord* block) = 0;
  // Drops the block and stops the running request.
  virtual bool Stop() = 0;
  virtual std::string GetIp() const { return {}; }
  virtual std::string GetHost() const { return {}; }
  // The name used in the task's log lines and per-source statistics.
  virtual std::string GetDisplayName() const { return {}; }
  virtual bool IsP2P() const = 0;
  // False for any kind of source other than an HTTP source (none exists yet).
  virtual bool IsHttp() const { return false; }
  // The source the task switched to because its others were too slow or failed.
  virtual bool IsCdn() const { return false; }

  const std::string& DataFilePath() const { return dataFilePath_; }
  // Never 0 and never given to another source of this process, unlike the address of
  // a source, which a later source may reuse once this one is freed.
  uint64_t Serial() const { return serial_; }
  const std::string& TaskKey() const { return taskKey_; }
  void SetTaskKey(const std::string& key) { taskKey_ = key; }
  bool IsBusy() const { return busy_; }
  BlockRecord* Block() const { return block_; }
  // Forgets the block (its record is about to be deleted by the task).
  void DetachBlock() { block_ = nullptr; }

  // A faster source takes over the rest of the block: no byte at or after `end` is
  // fetched for it any more. Never cuts into what is written; returns the end in
  // force (the block's first byte when nothing is written: the block is empty).
  virtual uint64_t LowerBlockEnd(uint64_t end);
  // The run is extended over the free bytes after it: bytes up to `last` (never past
  // what the request asks for) are fetched for it too. Returns the run's last byte in
  // force, unchanged when the request has already stopped at the old end.
  virtual uint64_t RaiseBlockEnd(uint64_t last);
  // Gives up the block without an event (it was taken over whole): idle again.
  virtual void ReleaseBlock();
  // After a lowered end: ends the request as a success when every byte up to the end
  // is written and accepted.
  virtual void EndIfBlockWritten() {}

  // Ends the current one-second sample and returns the mean of the last ten samples
  // in bytes per second; 0 without touching anything while the sample tick is 0.
  uint32_t SampleSpeed();
  uint32_t AverageSpeed() const { return averageSpeed_; }
  // At least one sample was taken: the speeds say something about the source.
  bool HasSpeedSample() const { return !samples_.empty(); }
  // The best of the kept samples, the rate since the last one and the rate of its
  // request: what the source can do when it has work (an idle source's mean decays).
  uint32_t PeakSpeed() const;
  // The best of the kept samples and the rate since the last one once that covers half
  // a second: a client that could not read for a while finds megabytes waiting in the
  // socket and reads them in milliseconds. This is the speed by which a source is judged
  // against another, where the burst would start races a source of equal speed loses.
  uint32_t SettledSpeed() const;
  // The best of the last few samples and the rate since the last one: what the source
  // does now. A source that went silent drops to 0 within seconds, where its peak
  // would stay up for ten.
  uint32_t RecentSpeed() const;
  // Bytes per second of the current (or last) request from its first byte on, once
  // that covers half a second or a megabyte; 0 before.
  uint32_t RequestRate() const;
  // Milliseconds a busy source has received nothing, counted from its request's start
  // or its last body byte, whichever came later; 0 while idle.
  uint32_t QuietMs(uint32_t now) const;
  // The tick at which the current (or last) request started.
  uint32_t RequestTick() const { return requestTick_; }
  // The shortest time from a request's start to its first body byte: the link's round
  // trip as this source shows it. 0 before the first byte.
  uint32_t LatencyMs() const { return latencyMs_; }
  // The tick of the last body byte; 0 before the first.
  uint32_t LastByteTick() const { return lastByteTick_; }
  // Body bytes have come from this source at some time, however long ago.
  bool HasDelivered() const { return delivered_ != 0; }
  // Running time bookkeeping for the per-source statistics.
  uint32_t FirstStartTick() const { return firstStartTick_; }
  void SetFirstStartTick(uint32_t tick) { firstStartTick_ = tick; }
  // Tick since which the source has stayed below the speed floor while busy; 0 if not.
  uint32_t SlowSince() const { return slowSince_; }
  void SetSlowSince(uint32_t tick) { slowSince_ = tick; }
  // A run of this source was taken over: as a taker of unknown speed it would only
  // take one back.
  void MarkRelieved() { relieved_ = true; }
  bool WasRelieved() const { return relieved_; }
  // A source whose run was taken from it because it stalled gets no new run until
  // this tick: its next request would most likely stall the same way.
  void RestUntil(uint32_t tick) { restUntil_ = tick; }
  bool Resting(uint32_t now) const { return restUntil_ != 0 && static_cast<int32_t>(restUntil_ - now) > 0; }

 protected:
  void SetBusy(bool busy);
  void SetBlock(BlockRecord* block) { block_ = block; }
  // Body bytes received since the last sample.
  void CountBytes(uint32_t bytes);
  // Sets the first start tick at the source's first request.
  void MarkFirstStart();

 private:
  static constexpr size_t kMaxSamples = 10;
  static constexpr size_t kRecentSamples = 2;
  static constexpr uint32_t kMinRateWindowMs = 500;
  static constexpr uint32_t kMinRateBytes = 1024 * 1024;

  uint32_t RateSinceSample(uint32_t minBytes) const;
  uint32_t BestSample() const;

  std::string dataFilePath_;
  uint64_t serial_;
  bool busy_ = false;
  std::string taskKey_;
  uint32_t bytesSinceSample_ = 0;
  uint32_t sampleTick_ = 0;
  uint32_t averageSpeed_ = 0;
  std::deque<double> samples_;
  uint32_t firstStartTick_ = 0;
  uint32_t slowSince_ = 0;
  uint32_t requestTick_ = 0;
  uint32_t restUntil_ = 0;
  bool relieved_ = false;
  uint32_t lastByteTick_ = 0;
  uint32_t latencyMs_ = 0;
  uint32_t firstByteTick_ = 0;  // of the current (or last) request
  uint64_t requestBytes_ = 0;   // of that request, after its first chunk
  uint64_t delivered_ = 0;
  BlockRecord* block_ = nullptr;
};
