// Block bookkeeping of a task: block sizes, the derived free and remaining-gap lists,
// block selection and the block-and-gap text of the log lines.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "downloader/BlockRecord.h"
#include "downloader/RangeList.h"

// 1.25 MiB (five times 256 KiB) for HTTP sources; 256 KiB for any other kind.
inline constexpr uint64_t kHttpBlockSize = 1310720;
inline constexpr uint64_t kOtherBlockSize = 262144;

using BlockList = std::list<std::unique_ptr<BlockRecord>>;

// A rest shorter than this is not worth a request of its own.
inline constexpr uint64_t kMinTakeOverBytes = 64 * 1024;
// A rest the slow source finishes within this many milliseconds is left to it.
inline constexpr uint64_t kMinSlowRestMs = 2000;
// Below this a source helps nobody (bytes per second).
inline constexpr uint32_t kSpeedFloor = 1024;

// One request of an HTTP source asks for about this long at the source's speed, so its
// connection never waits a round trip between blocks; blocks stay the unit of booking.
inline constexpr uint64_t kRunMs = 2000;
inline constexpr uint64_t kMaxRunBlocks = 256;

// Bytes the next request of an HTTP source asks for, in whole HTTP blocks: about kRunMs
// at its `speed` (bytes per second), one block while a speed is unknown, at most
// kMaxRunBlocks. Near the end, no more than it fetches by the time every source could
// finish together: the `pendingBytes` (free or still in flight) at the sources' summed
// `totalSpeed`. Equal shares of what is free would shrink the runs round by round, each
// round costing every source an idle round trip. Never more than a `sourceCount`th of
// the pending bytes either: early speed figures can be far apart for sources that are
// alike, and a source that took the whole rest would leave the others idle beside it.
uint64_t RunLength(uint32_t speed, uint64_t pendingBytes, uint64_t totalSpeed, size_t sourceCount);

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
// `block`, fetched by its source at `slowSpeed`: the slow source keeps the share it
// finishes while the taker fetches the rest (nothing when it is below the speed floor).
// Nothing when the taker is not at least
// twice as fast (healthy sources of about the same speed are left alone), is itself
// below the speed floor, or the rest it would take is too short, or the slow source
// finishes it soon anyway. A taker without a
// measured speed (0) takes all that is left of a block whose source is below the floor.
std::optional<uint64_t> TakeOverPoint(const BlockRecord& block, uint32_t slowSpeed, uint32_t takerSpeed);

// Bytes of a file of `expectedSize` on disk, counting what running requests have written.
uint64_t CompletedSize(const RangeList& gaps, const BlockList& blocks, uint64_t expectedSize);

// Whole-percent share of `completed` in `expectedSize` (0 for an empty file).
int CompletedPercent(uint64_t completed, uint64_t expectedSize);

// "block( a-b ...) gap( c-d ...)" for log lines.
std::string BlockAndGapText(const BlockList& blocks, const RangeList& gaps);
