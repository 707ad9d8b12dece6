// Block bookkeeping of a task: derived lists, selection and log text.
#include "downloader/BlockPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Decides which bytes of a file are requested next and how two sources share a stretch, from the
// gap list and the blocks in flight. FreeRanges takes out in-flight blocks whole, and
// SelectEmptyBlock cuts from what is left; RemainingGaps takes out only the bytes already written,
// and CompletedSize counts with it. TakeOverPoint and JoinPoint solve the same equation for the
// offset at which two sources finish together, and RunLength sizes a request by speed. Derived
// lists are copies, so the caller's gaps and blocks stay unchanged.
RangeList FreeRanges(const RangeList& gaps, const BlockList& blocks) {
  RangeList free = gaps;
  for (const auto& b : blocks) SubtractRange(free, b->first, b->last);
  return free;
}

RangeList RemainingGaps(const RangeList& gaps, const BlockList& blocks) {
  RangeList remaining = gaps;
  for (const auto& b : blocks) {
    // With nothing written the inclusive end below would be first - 1, which wraps for a block at
    // offset 0.
    if (b->done == 0) continue;
    const uint64_t written = std::min<uint64_t>(b->done, b->Length());
    SubtractRange(remaining, b->first, b->first + written - 1);
  }
  return remaining;
}

// Reserves nothing: until the caller adds the block to `blocks`, the next call finds the same
// range. `out` is untouched on false.
bool SelectEmptyBlock(const RangeList& gaps, const BlockList& blocks, uint64_t blockSize, BlockRecord& out) {
  const RangeList free = FreeRanges(gaps, blocks);
  if (free.empty() || blockSize == 0) return false;
  const ByteRange& r = free.front();
  out.first = r.first;
  // Compares lengths less one, as `last` is inclusive. With a block size of 262144, the range
  // 0-299999 gives 0-262143, and 262144-299999 is taken whole.
  out.last = (r.last - r.first < blockSize - 1) ? r.last : r.first + blockSize - 1;
  out.done = 0;
  return true;
}

uint64_t RequestCostMs(uint32_t latencyMs) {
  if (latencyMs == 0) return kRequestCostMs;
  // A latency of 100 ms costs 200, 5 ms is raised to 20 and 300 ms is held at 250.
  return std::clamp<uint64_t>(2 * static_cast<uint64_t>(latencyMs), kMinRequestCostMs, kRequestCostMs);
}

std::optional<uint64_t> TakeOverPoint(const BlockRecord& block, uint32_t slowSpeed, uint32_t takerSpeed,
                                      uint64_t costMs) {
  // The halving makes the test strict: a taker exactly twice as fast is refused.
  if (takerSpeed < kSpeedFloor || takerSpeed / 2 <= slowSpeed) return std::nullopt;
  const double rest = static_cast<double>(block.Remaining());
  const double cost = static_cast<double>(costMs) / 1000.0;
  const double slow = slowSpeed < kSpeedFloor ? 0.0 : static_cast<double>(slowSpeed);
  const double taker = static_cast<double>(takerSpeed);
  // kept / slow = cost + (rest - kept) / taker: both due at the same time.
  const double kept = slow == 0.0 ? 0.0 : (cost * taker + rest) * slow / (slow + taker);
  // With 10000000 bytes left, speeds of 1000000 and 4000000 and a cost of 250 ms, `kept` is
  // 2200000: the slow source needs 2.2 s, the taker 0.25 + 1.95 s.
  if (kept >= rest || rest - kept < static_cast<double>(kMinTakeOverBytes)) return std::nullopt;
  // What the slow source gives up, at its own speed, is the time saved. A source below the floor
  // counts as 0 and must skip this division.
  if (slow != 0.0 && (rest - kept) / slow < cost) return std::nullopt;
  return block.first + block.done + static_cast<uint64_t>(kept);
}

std::optional<uint64_t> JoinPoint(uint64_t position, const ByteRange& free, uint32_t ownerSpeed, uint32_t joinSpeed,
                                  uint64_t share, uint64_t costMs) {
  if (free.last < free.first || position > free.first || joinSpeed == 0) return std::nullopt;
  // The joiner takes a stalled owner's place: the whole stretch, which later joiners split.
  if (ownerSpeed == 0) return free.first;
  // Counted from `position`, not from free.first: the owner must first fetch the bytes between
  // them.
  const double rest = static_cast<double>(free.last + 1 - position);
  const double cost = static_cast<double>(costMs) / 1000.0;
  const double owner = static_cast<double>(ownerSpeed);
  const double joiner = static_cast<double>(joinSpeed);
  // kept / owner = cost + (rest - kept) / joiner: both due at the same time.
  const double kept = (cost * joiner + rest) * owner / (owner + joiner);
  if (kept >= rest) return std::nullopt;
  const uint64_t part = std::min(static_cast<uint64_t>(rest - kept), share);
  const uint64_t end = free.last + 1;
  const uint64_t raw = end - std::min(part, end);
  // Whole blocks. Where both are to finish together, of the two block boundaries around
  // the point the one at which the later of them is due soonest: a block left to a slow
  // owner costs it far more time than the fast joiner. Capped by its share, the nearest.
  const uint64_t below = raw / kHttpBlockSize * kHttpBlockSize;
  // May lie past `end` when the stretch does not end on a block boundary; laterDue guards both its
  // subtractions against wrapping.
  const uint64_t above = below == raw ? raw : below + kHttpBlockSize;
  const auto laterDue = [&](uint64_t at) {
    const double ownerDue = static_cast<double>(at > position ? at - position : 0) / owner;
    const double joinerDue = cost + static_cast<double>(end > at ? end - at : 0) / joiner;
    return std::max(ownerDue, joinerDue);
  };
  const bool capped = part == share;
  // Take ten free blocks from `position` 0, an owner at one block a second, a joiner at three and
  // a cost of 0.25 s: the raw point is 2.69 blocks. At 2 the later one is due after 2.92 s, at 3
  // after 3 s, so 2 wins although 3 is nearer. In the capped case, rounding can push the joiner's
  // part up to half a block over `share`.
  const uint64_t rounded = capped ? (raw + kHttpBlockSize / 2) / kHttpBlockSize * kHttpBlockSize
                                  : (laterDue(below) <= laterDue(above) ? below : above);
  const uint64_t point = std::max(free.first, rounded);
  // A stretch shorter than a block may still be taken, but only whole.
  if (point >= end || end - point < std::min<uint64_t>(kHttpBlockSize, end - free.first)) return std::nullopt;
  if (static_cast<double>(end - point) / owner < cost) return std::nullopt;
  return point;
}

uint64_t RunLength(uint32_t speed, uint64_t pendingBytes, uint64_t totalSpeed, size_t sourceCount, uint32_t latencyMs) {
  const auto blocksOf = [](double bytes) {
    return static_cast<uint64_t>(std::ceil(bytes / static_cast<double>(kHttpBlockSize)));
  };
  if (speed == 0 || totalSpeed == 0) {
    const double share =
        static_cast<double>(pendingBytes) / static_cast<double>(std::max<size_t>(sourceCount, kFirstRunSplit));
    // One source and 8388608 pending bytes: a third is 2.13 blocks, rounded up to 3. The lower
    // bound gives one block even when nothing is pending.
    return std::clamp<uint64_t>(blocksOf(share), 1, kFirstRunBlocks) * kHttpBlockSize;
  }
  const uint64_t runMs = std::clamp<uint64_t>(kRunRoundTrips * latencyMs, kRunMs, kMaxRunMs);
  // At 5000000 of a total of 10000000 bytes per second with 12000000 pending, all is done in 1.2
  // s, under the 2 s run: 6000000 bytes, rounded up to 5 blocks.
  const double seconds = std::min(static_cast<double>(runMs) / 1000.0,
                                  static_cast<double>(pendingBytes) / static_cast<double>(totalSpeed));
  return std::clamp<uint64_t>(blocksOf(speed * seconds), 1, kMaxRunBlocks) * kHttpBlockSize;
}

uint64_t BookedPrefixEnd(const RangeList& gaps, uint64_t expectedSize) {
  uint64_t end = expectedSize;
  // Takes the minimum over the gaps, so their order does not matter and a gap past `expectedSize`
  // changes nothing.
  for (const ByteRange& r : gaps) end = std::min(end, r.first);
  return end;
}

uint64_t CompletedSize(const RangeList& gaps, const BlockList& blocks, uint64_t expectedSize) {
  // Must come first: expectedSize - 1 below is an inclusive end and would wrap.
  if (expectedSize == 0) return 0;
  if (NoGapUpTo(gaps, expectedSize - 1)) return expectedSize;
  const uint64_t missing = MissingUpTo(RemainingGaps(gaps, blocks), expectedSize - 1);
  return missing >= expectedSize ? 0 : expectedSize - missing;
}

int CompletedPercent(uint64_t completed, uint64_t expectedSize) {
  if (expectedSize == 0) return 0;
  // Floating point keeps the product by 100 from overflowing; the cast cuts off, so 999 of 1000 is
  // 99.
  return static_cast<int>(static_cast<double>(completed) * 100.0 / static_cast<double>(expectedSize));
}

static void AppendRange(std::string& text, uint64_t first, uint64_t last) {
  // Two numbers of at most 20 characters, a space, a dash and the terminator need 43 bytes.
  char buf[64];
  std::snprintf(buf, sizeof buf, " %lld-%lld", static_cast<long long>(first), static_cast<long long>(last));
  text += buf;
}

std::string BlockAndGapText(const BlockList& blocks, const RangeList& gaps) {
  std::string text = "block(";
  for (const auto& b : blocks) AppendRange(text, b->first, b->last);
  text += ") gap(";
  for (const ByteRange& r : gaps) AppendRange(text, r.first, r.last);
  text += ")";
  return text;
}
