// CRunScheduler: what a task's sources fetch next, and what is on disk. It holds the
// gap list and the runs in flight, sizes and picks a run for an idle source, chooses
// a take-over of a slow or stalled run or a race for the last ones, books written
// blocks and names the sources that stay below the speed floor. It does no I/O and
// reads no clock: the task tells it what happened and carries out its decisions, and
// tests drive it with fake sources.
//
// Words: a block (1.25 MiB) is the unit of booking; a run is the consecutive blocks
// one request asks for; a source is one address the file is fetched from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "downloader/BlockAudit.h"
#include "downloader/BlockPlan.h"
#include "downloader/ByteRange.h"
#include "downloader/RangeList.h"
#include "downloader/SourceList.h"

// The speed (bytes per second) below which a busy source counts as slow: kSpeedFloor,
// or a hundredth of the whole task's `taskSpeed`.
uint32_t SpeedFloor(uint32_t taskSpeed);

class CRunScheduler {
 public:
  struct Decision {
    // kRace: the end game. The taker fetches the rest of a much slower source's run
    // beside it; the first to land it wins and the other is stopped.
    enum class Kind { kNone, kFreeRun, kTakeOver, kRace };
    Kind kind = Kind::kNone;
    // Who fetches: the idle source given a free run, or the taker.
    CDownloadPeer* source = nullptr;
    // The run the source fetches. A take-over of a stalled run may leave the part
    // after it free for the other idle sources.
    ByteRange range{};
    // kTakeOver and kRace: the source whose run is cut or raced, and where the taker's
    // part begins.
    CDownloadPeer* slow = nullptr;
    uint64_t point = 0;
    // kTakeOver: the slow source had stalled (it rests before its next run).
    bool stalled = false;
    // kFreeRun, and kTakeOver of a stalled run with free bytes after it: the last byte
    // the request asks for, past the run when the run may be extended over the free bytes
    // after it (see Extension).
    uint64_t requestLast = 0;
  };

  // `fileSize` 0: not known yet (see SizeFound).
  explicit CRunScheduler(uint64_t fileSize) : size_(fileSize) {}

  // Nothing is known about the data file: no gap list, no run in flight.
  void Forget();
  // A fresh data file: every byte is missing.
  void MarkAllMissing();
  // A resume record's gap list. With a block list, a block only partly on disk counts
  // as missing whole.
  void Restore(RangeList gaps);
  // The first answer named the size of a file that was asked for without one: every
  // byte is missing, and the runs already in flight (asked to the end of the file) end
  // within it, their requests at its last byte.
  void SizeFound(uint64_t size);
  // The gap list describes the data file (fresh or restored).
  bool IsKnown() const { return known_; }
  // Nothing is missing and, with a block list, every block has passed its check.
  bool IsComplete() const;

  // Blocks are checked against `list` as they are booked (none: every booked byte is
  // trusted). Set before the gap list.
  void SetBlockList(std::shared_ptr<const CBlockList> list) { audit_.SetList(std::move(list)); }
  bool ChecksBlocks() const { return audit_.Active(); }
  const std::shared_ptr<const CBlockList>& BlockListInUse() const { return audit_.List(); }
  // The blocks on disk that are to be checked before they are trusted (after a resume).
  std::vector<uint32_t> PendPresentBlocks() { return audit_.PendPresent(gaps_); }
  // The verdict on a block queued by Book or PendPresentBlocks. A bad block goes back to
  // the gap list; the result names it and the sources to drop for it.
  std::optional<CBlockAudit::BadBlock> Verdict(uint32_t index, bool matches);

  // The main loop was held until `tick` (CLoopWatch; 0: never): no source could be read
  // before it, so quiet times, a request's age and time below the floor count from it.
  void JudgeFrom(uint32_t tick) { judgeFrom_ = tick; }

  // The runs of a file that is hashed as it lands are kept short (kMaxHashedRunBytes).
  void SetHashing(bool hashing) { hashing_ = hashing; }

  // The next request: the first idle source gets a free run sized to its speed; with
  // nothing free, the fastest idle source may take over the rest of the slowest run.
  // Unless the file is hashed as it lands, a free run's request asks for the free bytes
  // after the run too, and the run is extended over them as it flows (Extension): a
  // source keeps one request for as long as it has work ahead. Free bytes no request
  // reaches into go first; else the source joins the stretch due to end last, taking
  // its end from where both are due to finish together (JoinPoint), or, when that
  // stretch's owner stalled, takes the owner's place: its run from the written position
  // on, and the stretch.
  Decision NextRun(const SourceList& sources, uint32_t now) const;
  // How far the running `run` of `source` is to be extended now, if at all: once less
  // than a run's length (two blocks at least) lies ahead of what it has written, over
  // the free bytes right after it, as far as its request asks for.
  std::optional<uint64_t> Extension(const BlockRecord& run, const CDownloadPeer& source,
                                    const SourceList& sources) const;
  // Bytes the next request of `source` asks for (see RunLength).
  uint64_t RunLengthFor(const CDownloadPeer& source, const SourceList& sources) const;

  // Lists [first, last] as in flight, its request asking up to `requestLast` (0: the
  // run's end); the source that fetches it fills in the record.
  BlockRecord* Lend(uint64_t first, uint64_t last, uint64_t requestLast = 0);
  // Takes a run out of flight (its source ended, failed or gave it up); a race it was
  // in ends.
  void Withdraw(const BlockRecord* run);
  // `racer` fetches the rest of `owner` beside it (a kRace decision carried out).
  void Race(const BlockRecord* owner, const BlockRecord* racer);
  // The other run of the race `run` is in, if any.
  const BlockRecord* RivalOf(const BlockRecord* run) const;

  // What a booking took out of the gap list, and the blocks it completed that are to
  // be checked against the block list (none without one).
  struct Booking {
    ByteRange range{};
    // How many of the range's bytes were still missing: a byte is booked once, for
    // the first source to land it.
    uint64_t bytes = 0;
    std::vector<uint32_t> toCheck;
  };
  // [first, last], written by the source with serial `source`, is on disk: it leaves
  // the gap list.
  Booking Book(uint64_t first, uint64_t last, uint64_t source = 0);
  // Books the whole blocks at the front of `run` that are written, and moves the run's
  // start past them, as if each had been a request of its own. Nothing when not one
  // whole block is written. Runs in a race are booked only when they end: the bytes
  // of a block both racers write count once the race is decided.
  std::optional<Booking> BookLeadingBlocks(BlockRecord& run, uint64_t source = 0);
  // A source is dropped in the middle of `run` (it stayed below the speed floor): what
  // it wrote is on disk and leaves the gap list, so that nobody asks for it again. Its
  // writer must be fenced first (no byte lands after this). Nothing while the run is in
  // a race, which decides whose bytes count.
  std::optional<Booking> KeepWritten(const BlockRecord& run, uint64_t source);
  // The loser of a race, stopped from writing, wrote [first, last] too: a block it
  // shares with the winner has two writers to blame. Returns blocks to check, as Book
  // does (none, as long as the race's bytes are still missing).
  std::vector<uint32_t> NoteWriter(uint64_t first, uint64_t last, uint64_t source);

  // The busy sources that have stayed below the speed floor (kSpeedFloor, or a
  // hundredth of `taskSpeed`) for kSpeedFloorMs, as far as they may go: the last
  // source able to fetch stays unless `cdnAvailable` (the CDN source then takes its
  // place). An idle source that lost a run counts as none: it would only take the rest
  // back, and a run would go round the trickling sources. Marks each source's
  // slow-since tick on the way.
  std::vector<CDownloadPeer*> BelowFloor(const SourceList& sources, uint32_t now, uint32_t taskSpeed,
                                         bool cdnAvailable) const;

  const RangeList& Gaps() const { return gaps_; }
  const BlockList& Blocks() const { return blocks_; }
  // Every byte below it is on disk and, with a block list, verified: the hash may read it.
  uint64_t BookedEnd() const { return std::min(BookedPrefixEnd(gaps_, size_), audit_.VerifiedEnd()); }
  uint64_t CompletedBytes() const { return CompletedSize(gaps_, blocks_, size_); }
  // What is not on disk, counting what running requests have written: the record's gaps.
  RangeList Missing() const { return RemainingGaps(gaps_, blocks_); }
  std::string Text() const { return BlockAndGapText(blocks_, gaps_); }

 private:
  std::optional<Decision> FreeRun(CDownloadPeer& source, const SourceList& sources, uint32_t now) const;
  // The busy source whose request reaches into the free bytes `free`, if any.
  static CDownloadPeer* ReachingInto(const ByteRange& free, const SourceList& sources);
  // Free bytes a running request reaches into: where its source stands, and how fast it
  // is taken to be (0: stalled).
  struct Stretch {
    ByteRange free{};
    CDownloadPeer* owner = nullptr;
    uint64_t position = 0;
    uint32_t ownerSpeed = 0;
  };
  // Of `free`, every range of which a running request reaches into, the one due to end
  // last (its bytes ahead of the owner by the owner's speed).
  Stretch LatestStretch(const RangeList& free, const SourceList& sources, uint32_t now) const;
  // `source` takes a stalled owner's place: its run back from the written position
  // (a run's worth), and the free stretch after it.
  static Decision TakeStalledStretch(CDownloadPeer& source, const Stretch& stretch, uint64_t length, bool extend);
  std::optional<Decision> TakeOver(const SourceList& sources, uint32_t now) const;
  // What `taker` may do with the run of busy source `owner`, if anything.
  std::optional<Decision> TakeOverOf(CDownloadPeer& taker, CDownloadPeer& owner, const SourceList& sources,
                                     uint32_t now) const;
  // Idle, not resting after a stall, and not waiting for the verdicts on its first blocks.
  bool MayStart(const CDownloadPeer& source, uint32_t now) const;
  // Milliseconds from `tick` to `now`, counted from the loop's last resumption if that
  // came later: what the process did not see is held against no source.
  uint32_t Since(uint32_t tick, uint32_t now) const;
  // Nothing has come from `source` for kStallMs (of the loop running) while another
  // source delivered.
  bool Stalled(const CDownloadPeer& source, const SourceList& sources, uint32_t now) const;
  // How fast a busy source is taken to be: 0 once stalled, else its recent rate. In
  // its request's first kStallMs it keeps its peak: its recent samples may still hold
  // the wait for the request's first byte. (Races and splits wait that long anyway;
  // the peak orders the runs due last.)
  uint32_t JudgedSpeed(const CDownloadPeer& source, const SourceList& sources, uint32_t now) const;
  // The summed speeds of `sources`, counting one of unknown speed at the mean of the
  // measured ones.
  static uint64_t TotalSpeed(const SourceList& sources);
  // The mean of the measured speeds; 0 when none is measured.
  static uint32_t MeanSpeed(const SourceList& sources);
  // The sum and the number of the sources' measured (non-zero) speeds.
  struct Measured {
    uint64_t sum = 0;
    size_t count = 0;
  };
  static Measured MeasuredSpeeds(const SourceList& sources);
  // Free bytes plus what the runs in flight still need.
  uint64_t PendingBytes() const;

  uint64_t size_;
  bool known_ = false;
  bool hashing_ = false;
  uint32_t judgeFrom_ = 0;
  RangeList gaps_;
  BlockList blocks_;
  CBlockAudit audit_;
  // Runs in a race: (owner, racer).
  std::vector<std::pair<const BlockRecord*, const BlockRecord*>> races_;
};
