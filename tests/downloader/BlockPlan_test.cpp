// Block selection, free and remaining gaps, completed size and the block-and-gap text.
#include "downloader/BlockPlan.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

void AddBlock(BlockList& blocks, uint64_t first, uint64_t last, uint32_t done = 0) {
  blocks.push_back(std::make_unique<BlockRecord>(BlockRecord{first, last, done}));
}

TEST(BlockPlanTest, FreshTaskHandsOutThreeBlocksFromTheBottom) {
  RangeList gaps{{0, 2999999}};
  BlockList blocks;
  const std::vector<ByteRange> expected = {{0, 1310719}, {1310720, 2621439}, {2621440, 2999999}};
  for (const auto& want : expected) {
    BlockRecord b;
    ASSERT_TRUE(SelectEmptyBlock(gaps, blocks, kHttpBlockSize, b));
    EXPECT_EQ(b.first, want.first);
    EXPECT_EQ(b.last, want.last);
    EXPECT_EQ(b.done, 0u);
    AddBlock(blocks, b.first, b.last);
  }
  BlockRecord none;
  EXPECT_FALSE(SelectEmptyBlock(gaps, blocks, kHttpBlockSize, none));
}

TEST(BlockPlanTest, SmallGapGivesShortBlock) {
  RangeList gaps{{1000, 1099}};
  BlockRecord b;
  ASSERT_TRUE(SelectEmptyBlock(gaps, {}, kHttpBlockSize, b));
  EXPECT_EQ(b.first, 1000u);
  EXPECT_EQ(b.last, 1099u);
  EXPECT_EQ(b.Length(), 100u);
}

TEST(BlockPlanTest, BlockSizes) {
  EXPECT_EQ(kHttpBlockSize, 1310720u);
  EXPECT_EQ(kOtherBlockSize, 262144u);
  RangeList gaps{{0, 9999999}};
  BlockRecord b;
  ASSERT_TRUE(SelectEmptyBlock(gaps, {}, kOtherBlockSize, b));
  EXPECT_EQ(b.last, 262143u);
}

TEST(BlockPlanTest, FirstFreeRangeInListOrderWins) {
  // Gap order, not offset order, decides: a gap produced first is handed out first.
  RangeList gaps{{5000000, 5000099}, {0, 99}};
  BlockRecord b;
  ASSERT_TRUE(SelectEmptyBlock(gaps, {}, kHttpBlockSize, b));
  EXPECT_EQ(b.first, 5000000u);
}

TEST(BlockPlanTest, FailedBlockReturnsItsRangeToThePool) {
  RangeList gaps{{0, 2999999}};
  BlockList blocks;
  AddBlock(blocks, 0, 1310719, 4000);
  AddBlock(blocks, 1310720, 2621439);
  blocks.pop_front();  // the first source failed for good; its record goes
  BlockRecord b;
  ASSERT_TRUE(SelectEmptyBlock(gaps, blocks, kHttpBlockSize, b));
  EXPECT_EQ(b.first, 0u);
  EXPECT_EQ(b.last, 1310719u);
}

TEST(BlockPlanTest, FullRangeOfUnknownSize) {
  RangeList gaps{{0, UINT64_MAX}};
  BlockRecord b;
  ASSERT_TRUE(SelectEmptyBlock(gaps, {}, kHttpBlockSize, b));
  EXPECT_EQ(b.first, 0u);
  EXPECT_EQ(b.last, kHttpBlockSize - 1);
  BlockList blocks;
  AddBlock(blocks, UINT64_MAX - 10, UINT64_MAX);
  RangeList top{{UINT64_MAX - 10, UINT64_MAX}, {0, 5}};
  ASSERT_TRUE(SelectEmptyBlock(top, blocks, kHttpBlockSize, b));
  EXPECT_EQ(b.first, 0u);
  EXPECT_EQ(b.last, 5u);
}

TEST(BlockPlanTest, RemainingGapsExcludeWrittenBytes) {
  RangeList gaps{{0, 2999999}};
  BlockList blocks;
  AddBlock(blocks, 0, 1310719, 100000);
  AddBlock(blocks, 1310720, 2621439, 0);
  AddBlock(blocks, 2621440, 2999999, 378560);  // complete, not yet reported
  const RangeList remaining = RemainingGaps(gaps, blocks);
  EXPECT_EQ(remaining, (RangeList{{100000, 2621439}}));
  EXPECT_EQ(FreeRanges(gaps, blocks), RangeList{});
  EXPECT_EQ(CompletedSize(gaps, blocks, 3000000), 100000u + 378560u);
}

TEST(BlockPlanTest, CompletedSize) {
  BlockList blocks;
  AddBlock(blocks, 0, 99, 50);
  EXPECT_EQ(CompletedSize({}, blocks, 1000), 1000u);  // empty gap list: complete
  EXPECT_EQ(CompletedSize({{0, 999}}, {}, 1000), 0u);
  EXPECT_EQ(CompletedSize({{0, 999}}, blocks, 1000), 50u);
  EXPECT_EQ(CompletedSize({{500, 999}}, blocks, 1000), 500u);
  // Gaps beyond the file's end do not count.
  EXPECT_EQ(CompletedSize({{900, 5000}}, {}, 1000), 900u);
  EXPECT_EQ(CompletedSize({{0, UINT64_MAX}}, {}, 0), 0u);
}

TEST(BlockPlanTest, CompletedPercent) {
  EXPECT_EQ(CompletedPercent(0, 1000), 0);
  EXPECT_EQ(CompletedPercent(999, 1000), 99);
  EXPECT_EQ(CompletedPercent(1000, 1000), 100);
  EXPECT_EQ(CompletedPercent(5, 0), 0);
}

TEST(BlockPlanTest, BlockAndGapText) {
  BlockList blocks;
  EXPECT_EQ(BlockAndGapText(blocks, {}), "block() gap()");
  AddBlock(blocks, 0, 1310719);
  AddBlock(blocks, 1310720, 2621439);
  EXPECT_EQ(BlockAndGapText(blocks, {{0, 2999999}, {5, 6}}), "block( 0-1310719 1310720-2621439) gap( 0-2999999 5-6)");
}

// Where an idle source takes over the rest of a slower source's block: both are due to
// finish together, the taker paying a request's cost first; nothing is split between
// sources of about the same speed, for a tail too short for a request, or when the
// split would not finish sooner.
struct TakeOverCase {
  const char* name;
  uint32_t done;
  uint32_t slowSpeed;
  uint32_t takerSpeed;
  std::optional<uint64_t> point;
};

TEST(BlockPlanTest, TakeOverPointOfASlowBlock) {
  const uint64_t first = 2621440;
  const TakeOverCase cases[] = {
      {"trickling source: the rest at its position", 10, 1, 4000000, first + 10},
      {"nothing written yet: the whole block", 0, 0, 4000000, first},
      {"below the speed floor: the rest at its position", 100, 1000, 50000, first + 100},
      // (0.25 s x 1 MiB/s + 1.25 MiB) x 256 KiB/s / 1.25 MiB/s
      {"four times faster: both due together", 0, 256 * 1024, 1024 * 1024, first + 314572},
      {"three times faster, half written", 655360, 131072, 393216, first + 655360 + 188416},
      {"a 2 MiB/s source's last block beside 64 MiB/s: most to the taker", 0, 2 * 1048576u, 64 * 1048576u,
       first + 548119},
      {"slow source done before the taker's first byte", 0, 8 * 1048576u, 32 * 1048576u, std::nullopt},
      {"equal speeds", 0, 4000000, 4000000, std::nullopt},
      {"less than twice as fast", 0, 4000000, 7900000, std::nullopt},
      {"tail under 64 KiB", 1310720 - 60000, 1, 4000000, std::nullopt},
      {"taker without measured speed: not a split", 100, 0, 0, std::nullopt},
      {"taker itself below the speed floor", 0, 0, 1000, std::nullopt},
      {"block already written out", 1310720, 0, 4000000, std::nullopt},
  };
  for (const TakeOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockRecord block{first, first + kHttpBlockSize - 1, c.done};
    EXPECT_EQ(TakeOverPoint(block, c.slowSpeed, c.takerSpeed), c.point);
  }
}

TEST(BlockPlanTest, AJoinerTakesTheEndOfAStretchWhereBothFinishTogether) {
  const uint64_t B = kHttpBlockSize;
  const uint32_t MiB = 1 << 20;
  struct Case {
    const char* name;
    uint64_t position;  // of the owner, whose request reaches into the free bytes
    ByteRange free;
    uint32_t ownerSpeed;
    uint32_t joinSpeed;
    uint64_t share;
    std::optional<uint64_t> point;
  };
  const Case cases[] = {
      {"speeds unknown (counted equal): half of what the owner has ahead",
       0,
       {4 * B, 300 * B - 1},
       1,
       1,
       UINT64_MAX,
       150 * B},
      {"no more than its share of what is pending", 0, {4 * B, 300 * B - 1}, 1, 1, 100 * B, 200 * B},
      {"a stalled owner keeps nothing, whatever the joiner's share",
       10 * B,
       {12 * B, 40 * B - 1},
       0,
       MiB,
       2 * B,
       12 * B},
      // (0.25 s x 16 MiB/s + 40 MiB) x 16 / 32: the owner keeps 22 MiB of the 40 it has ahead.
      {"equal speeds: the joiner pays its request first",
       0,
       {4 * B, 32 * B - 1},
       16 * MiB,
       16 * MiB,
       UINT64_MAX,
       18 * B},
      {"a 64 MiB/s joiner beside a 2 MiB/s owner takes all but the owner's run",
       0,
       {4 * B, 26 * B - 1},
       2 * MiB,
       64 * MiB,
       UINT64_MAX,
       4 * B},
      {"a 2 MiB/s joiner would spare a 64 MiB/s owner less than a request",
       0,
       {4 * B, 52 * B - 1},
       64 * MiB,
       2 * MiB,
       UINT64_MAX,
       std::nullopt},
      {"the point lies on the nearest block boundary", 0, {4 * B, 10 * B + 100}, 1, 1, UINT64_MAX, 5 * B},
      // Together at 6.75 blocks: the owner keeping 7 would be due 4.38 s, the joiner
      // taking 204 instead of 203 is due 4.23 s.
      {"a block is the fast joiner's rather than the slow owner's",
       0,
       {2 * B, 210 * B - 1},
       2 * MiB,
       64 * MiB,
       UINT64_MAX,
       6 * B},
      {"the file's short last block alone", 0, {4 * B, 4 * B + 99}, 1, 1, UINT64_MAX, 4 * B},
      {"a part under one block is none", 0, {4 * B, 300 * B - 1}, 1, 1, B / 2, std::nullopt},
      {"an owner already past the stretch's end", 301 * B, {4 * B, 300 * B - 1}, 1, 1, UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JoinPoint(c.position, c.free, c.ownerSpeed, c.joinSpeed, c.share), c.point);
  }
}

// A request costs two round trips where the round trip is known, between 20 and 250 ms;
// a cheaper request lets a faster source split a tail that a 250 ms cost leaves alone.
TEST(BlockPlanTest, AShortRoundTripMakesARequestCheaper) {
  const std::pair<uint32_t, uint64_t> costs[] = {{0, 250}, {2, 20}, {50, 100}, {200, 250}};
  for (const auto& [latency, cost] : costs) EXPECT_EQ(RequestCostMs(latency), cost) << latency;
  const uint32_t MiB = 1 << 20;
  const BlockRecord block{0, kHttpBlockSize - 1, 0};
  EXPECT_EQ(TakeOverPoint(block, 8 * MiB, 32 * MiB), std::nullopt);
  // (0.02 s x 32 MiB/s + 1.25 MiB) x 8 / 40: the owner keeps 0.378 MiB.
  const std::optional<uint64_t> point = TakeOverPoint(block, 8 * MiB, 32 * MiB, 20);
  ASSERT_TRUE(point.has_value());
  EXPECT_NEAR(static_cast<double>(*point), 0.378 * MiB, 1024);
}

struct RunCase {
  const char* name;
  uint32_t speed;
  uint64_t pendingBytes;
  uint64_t totalSpeed;
  size_t sources;
  uint64_t blocks;
};

TEST(BlockPlanTest, RunLengthKeepsASourceBusyAndEndsTogetherWithTheOthers) {
  const uint64_t B = kHttpBlockSize;
  const RunCase cases[] = {
      {"speed unknown, large file: four blocks", 0, 1000 * B, 48 << 20, 3, 4},
      {"speed unknown, 8 MiB from three: one round", 0, 8 << 20, 0, 3, 3},
      {"speed unknown, one source: still a third", 0, 8 << 20, 0, 1, 3},
      {"no source measured yet", 16 << 20, 1000 * B, 0, 3, 4},
      {"16 MiB/s: 32 MiB in blocks", 16 << 20, 1000 * B, 48 << 20, 3, 26},
      {"1 MiB/s: two blocks", 1 << 20, 1000 * B, 3 << 20, 3, 2},
      {"slow: still one whole block", 1000, 1000 * B, 3000, 3, 1},
      {"fast: capped", 1500u << 20, 4000 * B, 1500u << 20, 1, kMaxRunBlocks},
      {"near the end: what it fetches while all finish together", 16 << 20, 30 * B, 48 << 20, 3, 10},
      // 37.5 MiB at 64 MiB/s in all: 0.59 s, 18.75 MiB of it for the 32 MiB/s source.
      {"near the end, twice as fast as the others: twice their part", 32 << 20, 30 * B, 64 << 20, 3, 15},
      {"others counted at its speed: a third of the rest", 3 << 20, 5 * B, 9 << 20, 3, 2},
      {"less pending than a block each", 16 << 20, 2 * B, 48 << 20, 3, 1},
      {"nothing pending", 16 << 20, 0, 16 << 20, 1, 1},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunLength(c.speed, c.pendingBytes, c.totalSpeed, c.sources), c.blocks * B);
  }
}

TEST(BlockPlanTest, BookedPrefixEndsAtTheLowestGap) {
  EXPECT_EQ(BookedPrefixEnd({}, 5000), 5000u);
  EXPECT_EQ(BookedPrefixEnd({{3000, 3999}, {1000, 1999}}, 5000), 1000u);
  EXPECT_EQ(BookedPrefixEnd({{0, 4999}}, 5000), 0u);
}

}  // namespace
