// Block bookkeeping of a task: derived lists, selection and log text.
#include "downloader/BlockPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

RangeList FreeRanges(const RangeList& gaps, const BlockList& blocks) {
  RangeList free = gaps;
  for (const auto& b : blocks) SubtractRange(free, b->first, b->last);
  return free;
}

RangeList RemainingGaps(const RangeList& gaps, const BlockList& blocks) {
  RangeList remaining = gaps;
  for (const auto& b : blocks) {
    if (b->done == 0) continue;
    const uint64_t written = std::min<uint64_t>(b->done, b->Length());
    SubtractRange(remaining, b->first, b->first + written - 1);
  }
  return remaining;
}

bool SelectEmptyBlock(const RangeList& gaps, const BlockList& blocks, uint64_t blockSize, BlockRecord& out) {
  const RangeList free = FreeRanges(gaps, blocks);
  if (free.empty() || blockSize == 0) return false;
  const ByteRange& r = free.front();
  out.first = r.first;
  out.last = (r.last - r.first < blockSize - 1) ? r.last : r.first + blockSize - 1;
  out.done = 0;
  return true;
}

std::optional<uint64_t> TakeOverPoint(const BlockRecord& block, uint32_t slowSpeed, uint32_t takerSpeed) {
  // A taker without a measured speed (it has not fetched anything lately) is only
  // trusted with the block of a source that stalls.
  const bool unknownTaker = takerSpeed == 0 && slowSpeed < kSpeedFloor;
  if (!unknownTaker && (takerSpeed < kSpeedFloor || takerSpeed / 2 <= slowSpeed)) return std::nullopt;
  const uint64_t remaining = block.Remaining();
  if (remaining * 1000 < uint64_t{slowSpeed} * kMinSlowRestMs) return std::nullopt;
  // A source below the floor keeps nothing: any share left to it would wait on it.
  const uint64_t kept = unknownTaker || slowSpeed < kSpeedFloor
                            ? 0
                            : static_cast<uint64_t>(static_cast<double>(remaining) * slowSpeed /
                                                    (static_cast<double>(slowSpeed) + takerSpeed));
  if (remaining - kept < kMinTakeOverBytes) return std::nullopt;
  return block.first + block.done + kept;
}

uint64_t RunLength(uint32_t speed, uint64_t pendingBytes, uint64_t totalSpeed, size_t sourceCount) {
  if (speed == 0 || totalSpeed == 0) return kHttpBlockSize;
  const double seconds = std::min(static_cast<double>(kRunMs) / 1000.0,
                                  static_cast<double>(pendingBytes) / static_cast<double>(totalSpeed));
  const double share = static_cast<double>(pendingBytes) / static_cast<double>(std::max<size_t>(sourceCount, 1));
  const double blocks = std::ceil(std::min(speed * seconds, share) / static_cast<double>(kHttpBlockSize));
  return std::clamp<uint64_t>(static_cast<uint64_t>(blocks), 1, kMaxRunBlocks) * kHttpBlockSize;
}

uint64_t BookedPrefixEnd(const RangeList& gaps, uint64_t expectedSize) {
  uint64_t end = expectedSize;
  for (const ByteRange& r : gaps) end = std::min(end, r.first);
  return end;
}

uint64_t CompletedSize(const RangeList& gaps, const BlockList& blocks, uint64_t expectedSize) {
  if (expectedSize == 0) return 0;
  if (NoGapUpTo(gaps, expectedSize - 1)) return expectedSize;
  const uint64_t missing = MissingUpTo(RemainingGaps(gaps, blocks), expectedSize - 1);
  return missing >= expectedSize ? 0 : expectedSize - missing;
}

int CompletedPercent(uint64_t completed, uint64_t expectedSize) {
  if (expectedSize == 0) return 0;
  return static_cast<int>(static_cast<double>(completed) * 100.0 / static_cast<double>(expectedSize));
}

static void AppendRange(std::string& text, uint64_t first, uint64_t last) {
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
