// Block bookkeeping of a task: block sizes, the derived free and remaining-gap lists,
// block selection and the block-and-gap text of the log lines.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "downloader/BlockRecord.h"
#include "downloader/ByteRange.h"
#include "downloader/RangeList.h"

// 1.25 MiB (five times 256 KiB) for HTTP sources; 256 KiB for any other kind.
inline constexpr uint64_t kHttpBlockSize = 1310720;
inline constexpr uint64_t kOtherBlockSize = 262144;

using BlockList = std::list<std::unique_ptr<BlockRecord>>;

// A rest shorter than this is not worth a request of its own.
inline constexpr uint64_t kMinTakeOverBytes = 64 * 1024;
// What a new request costs before its first byte lands (a round trip or two on a slow
// link): a taker pays it before its share begins, so a take-over must gain more. A
// source whose round trip is known pays two of them (a new connection, then the
// request), at least kMinRequestCostMs and never more than this.
inline constexpr uint64_t kRequestCostMs = 250;
inline constexpr uint64_t kMinRequestCostMs = 20;
// The request cost of a source whose shortest wait for a first byte is `latencyMs`
// (0: unknown, kRequestCostMs).
uint64_t RequestCostMs(uint32_t latencyMs);
// At the end, an idle source at least this many times faster than the owner of a run's
// rest fetches that rest too (the end game): the first to land it wins.
inline constexpr uint32_t kEndGameFactor = 8;
// Below this a source helps nobody (bytes per second).
inline constexpr uint32_t kSpeedFloor = 1024;

// One request of an HTTP source asks for about this long at the source's speed, so its
// connection never waits a round trip between blocks; blocks stay the unit of booking.
inline constexpr uint64_t kRunMs = 2000;
inline constexpr uint64_t kMaxRunBlocks = 256;
// ... and on a long link at least this many of its round trips (up to kMaxRunMs): the
// round trip between two requests then costs at most a twentieth of the link's time.
inline constexpr uint64_t kRunRoundTrips = 20;
inline constexpr uint64_t kMaxRunMs = 8000;
// The first request of a source of unknown speed asks for its share of a small file,
// but no more than this: an 8 MiB file needs one round of requests, and a source that
// turns out slow holds little.
inline constexpr uint64_t kFirstRunBlocks = 4;
// ... and its share counts at least this many sources: sources added one by one (the
// mirrors of lmxq-get) find work left, and one source alone still measures its speed
// on a part of the file before it asks for the rest.
inline constexpr size_t kFirstRunSplit = 3;

// Bytes the next request of an HTTP source asks for, in whole HTTP blocks. With its
// `speed` (bytes per second) measured: about kRunMs of it (kRunRoundTrips of its
// `latencyMs` when that is longer), at most kMaxRunBlocks, and
// near the end no more than it fetches by the time all sources finish together: its
// part of the `pendingBytes` (free or still in flight) in proportion to its speed in
// the sources' summed `totalSpeed`, so that runs follow speeds instead of shrinking
// round by round. The caller counts a source of unknown speed at the mean of the known
// ones, so that one early measurement does not hand one source the whole rest. With
// the speed unknown: a `sourceCount`th (at least a kFirstRunSplit-th) of the pending
// bytes, at most kFirstRunBlocks.
uint64_t RunLength(uint32_t speed, uint64_t pendingBytes, uint64_t totalSpeed, size_t sourceCount,
                   uint32_t latencyMs = 0);

// The most one request asks for while the file is hashed as it lands. The hash can
// only go as far as the lowest unfinished run: long runs side by side would keep most
// of the file waiting for the hash until the download ends.
inline constexpr uint64_t kMaxHashedRunBytes = 16 * kHttpBlockSize;

// End of the booked prefix: every byte below it is on disk and out of the gap list
// (`expectedSize` when nothing is missing).
uint64_t BookedPrefixEnd(const RangeList& gaps, uint64_t expectedSize);

// The gap list minus every in-flight block: what no source is fetching.
RangeList FreeRanges(const RangeList& gaps, const BlockList& blocks);

// The gap list minus the bytes running requests have already written: what is not on disk.
RangeList RemainingGaps(const RangeList& gaps, const BlockList& blocks);

// Cuts the next block from the first free range, at most `blockSize` long and never
// past that range's end. False when nothing is free.
bool SelectEmptyBlock(const RangeList& gaps, const BlockList& blocks, uint64_t blockSize, BlockRecord& out);

// Where an idle source fetching `takerSpeed` bytes per second takes over the rest of
// `block`, fetched by its source at `slowSpeed` (both measured): the point where both
// are due to finish together, the taker paying `costMs` before its first byte.
// The slow source keeps nothing when it is below the speed floor. Nothing when the
// taker is not at least twice as fast (healthy sources of about the same speed are
// left alone) or is itself below the floor, when its part would be under
// kMinTakeOverBytes, or when the split would not finish the rest at least one request
// cost earlier than the slow source alone.
std::optional<uint64_t> TakeOverPoint(const BlockRecord& block, uint32_t slowSpeed, uint32_t takerSpeed,
                                      uint64_t costMs = kRequestCostMs);

// Where a source joining at `joinSpeed` begins on the free bytes `free` that a running
// request reaches into: that request's source, at `ownerSpeed` (0: it stalled),
// stands at `position` and would fetch them all itself. The joiner takes the end of
// them, from the point where both are due to finish together, paying `costMs`
// before its first byte, but no more than `share` bytes; the point lies on the block
// boundary at which the later of the two is due soonest (capped by `share`, the nearest
// one). Nothing when the joiner's part would be under one block or would not spare
// the owner at least a request cost. A stalled owner's stretch is the joiner's whole.
std::optional<uint64_t> JoinPoint(uint64_t position, const ByteRange& free, uint32_t ownerSpeed, uint32_t joinSpeed,
                                  uint64_t share, uint64_t costMs = kRequestCostMs);

// Bytes of a file of `expectedSize` on disk, counting what running requests have written.
uint64_t CompletedSize(const RangeList& gaps, const BlockList& blocks, uint64_t expectedSize);

// Whole-percent share of `completed` in `expectedSize` (0 for an empty file).
int CompletedPercent(uint64_t completed, uint64_t expectedSize);

// "block( a-b ...) gap( c-d ...)" for log lines.
std::string BlockAndGapText(const BlockList& blocks, const RangeList& gaps);
