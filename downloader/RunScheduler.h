// CRunScheduler: what a task's sources fetch next, and what is on disk. It holds the
// gap list and the runs in flight, sizes and picks a run for an idle source, chooses
// a take-over of a slow run, books written blocks and names the sources that stay
// below the speed floor. It does no I/O and reads no clock: the task tells it what
// happened and carries out its decisions, and tests drive it with fake sources.
//
// Words: a block (1.25 MiB) is the unit of booking; a run is the consecutive blocks
// one request asks for; a source is one address the file is fetched from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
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
    enum class Kind { kNone, kFreeRun, kTakeOver };
    Kind kind = Kind::kNone;
    // Who fetches: the idle source given a free run, or the taker.
    CDownloadPeer* source = nullptr;
    // kFreeRun: the run to fetch.
    ByteRange range{};
    // kTakeOver: the source whose run is cut, and where the taker's part begins.
    CDownloadPeer* slow = nullptr;
    uint64_t point = 0;
  };

  explicit CRunScheduler(uint64_t fileSize) : size_(fileSize) {}

  // Nothing is known about the data file: no gap list, no run in flight.
  void Forget();
  // A fresh data file: every byte is missing.
  void MarkAllMissing();
  // A resume record's gap list. With a block list, a block only partly on disk counts
  // as missing whole.
  void Restore(RangeList gaps);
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

  // The runs of a file that is hashed as it lands are kept short (kMaxHashedRunBytes).
  void SetHashing(bool hashing) { hashing_ = hashing; }

  // The next request: the first idle source gets a free run sized to its speed; with
  // nothing free, the fastest idle source may take over the rest of the slowest run.
  Decision NextRun(const SourceList& sources, uint32_t now) const;
  // Bytes the next request of `source` asks for (see RunLength).
  uint64_t RunLengthFor(const CDownloadPeer& source, const SourceList& sources) const;

  // Lists [first, last] as in flight; the source that fetches it fills in the record.
  BlockRecord* Lend(uint64_t first, uint64_t last);
  // Takes a run out of flight (its source ended, failed or gave it up).
  void Withdraw(const BlockRecord* run);
  // Takes out the run in flight that covers [first, last]; false when there is none.
  bool WithdrawCovering(uint64_t first, uint64_t last);

  // What a booking took out of the gap list, and the blocks it completed that are to
  // be checked against the block list (none without one).
  struct Booking {
    ByteRange range{};
    std::vector<uint32_t> toCheck;
  };
  // [first, last], written by the source with serial `source`, is on disk: it leaves
  // the gap list.
  Booking Book(uint64_t first, uint64_t last, uint64_t source = 0);
  // Books the whole blocks at the front of `run` that are written, and moves the run's
  // start past them, as if each had been a request of its own. Nothing when not one
  // whole block is written.
  std::optional<Booking> BookLeadingBlocks(BlockRecord& run, uint64_t source = 0);

  // The busy sources that have stayed below the speed floor (kSpeedFloor, or a
  // hundredth of `taskSpeed`) for kSpeedFloorMs, as far as they may go: the last
  // source stays unless `cdnAvailable` (the CDN source then takes its place). Marks
  // each source's slow-since tick on the way.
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
  std::optional<Decision> TakeOver(const SourceList& sources, uint32_t now) const;
  // Free bytes plus what the runs in flight still need.
  uint64_t PendingBytes() const;

  uint64_t size_;
  bool known_ = false;
  bool hashing_ = false;
  RangeList gaps_;
  BlockList blocks_;
  CBlockAudit audit_;
};
