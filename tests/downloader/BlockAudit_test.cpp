// Booking against a block list, in-process: which blocks are checked and when, how far
// the hash may read while verdicts are pending, where a bad block goes, and which
// sources are blamed for it.
#include "downloader/BlockAudit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "downloader/RunScheduler.h"
#include "support/TempDir.h"

namespace {

// The same constant cuts the scheduler's plan, so multiples of it below fall exactly on block
// boundaries.
constexpr uint64_t kBlock = kHttpBlockSize;

// Only the size matters here, since it fixes the number of blocks. The tests hand in verdicts
// themselves, so the digests of these filler bytes are never compared.
std::shared_ptr<const CBlockList> ListFor(uint64_t size) {
  auto list = std::make_shared<CBlockList>();
  std::string error;
  EXPECT_TRUE(list->Parse(testsupport::BlockListOf(std::string(size, 'x')), error)) << error;
  return list;
}

TEST(BlockAuditTest, ABlockIsCheckedOnceWholeAndTheHashWaitsForItsVerdict) {
  // Four blocks: three full ones and a last one of 10 bytes.
  CRunScheduler plan(3 * kBlock + 10);
  plan.SetBlockList(ListFor(3 * kBlock + 10));
  plan.MarkAllMissing();
  // Two sources share block 1: neither part alone makes it checkable.
  EXPECT_EQ(plan.Book(0, kBlock + 99, 1).toCheck, std::vector<uint32_t>{0});
  // Source 1 brought the first 100 bytes of block 1 and this booking brings the rest, so the block
  // is reported now and block 0 is not reported again.
  EXPECT_EQ(plan.Book(kBlock + 100, 2 * kBlock - 1, 2).toCheck, std::vector<uint32_t>{1});
  EXPECT_EQ(plan.BookedEnd(), 0u) << "nothing is verified yet";
  // Verdicts may come out of order. BookedEnd is the end of an unbroken verified prefix, so
  // passing block 1 cannot move it while block 0 is pending.
  EXPECT_FALSE(plan.Verdict(1, true));
  EXPECT_EQ(plan.BookedEnd(), 0u) << "block 0 still waits for its verdict";
  EXPECT_FALSE(plan.Verdict(0, true));
  EXPECT_EQ(plan.BookedEnd(), 2 * kBlock);
  // One booking can complete several blocks, and the 10-byte tail counts as whole because the file
  // ends there. The extra parentheses keep the macro from splitting its arguments at the comma.
  EXPECT_EQ(plan.Book(2 * kBlock, 3 * kBlock + 9, 1).toCheck, (std::vector<uint32_t>{2, 3}));
  EXPECT_FALSE(plan.IsComplete()) << "every byte is booked, but two verdicts are pending";
  EXPECT_FALSE(plan.Verdict(2, true));
  EXPECT_FALSE(plan.Verdict(3, true));
  EXPECT_TRUE(plan.IsComplete());
  EXPECT_EQ(plan.BookedEnd(), 3 * kBlock + 10);
}

TEST(BlockAuditTest, ABadBlockGoesBackToTheGapListAndIsHandedOutAgain) {
  CRunScheduler plan(4 * kBlock);
  plan.SetBlockList(ListFor(4 * kBlock));
  plan.MarkAllMissing();
  plan.Book(0, 4 * kBlock - 1, 7);
  // Leaves block 2 as the only one pending.
  for (uint32_t i : {0u, 1u, 3u}) EXPECT_FALSE(plan.Verdict(i, true));
  const auto bad = plan.Verdict(2, false);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->range.first, 2 * kBlock);
  EXPECT_EQ(bad->range.last, 3 * kBlock - 1);
  EXPECT_EQ(plan.Missing().size(), 1u);
  EXPECT_EQ(plan.Missing().front().first, 2 * kBlock);
  // Block 3 has passed, yet the prefix stops in front of the gap at block 2.
  EXPECT_EQ(plan.BookedEnd(), 2 * kBlock);
  EXPECT_FALSE(plan.IsComplete());
  EXPECT_FALSE(plan.Verdict(2, true)) << "a verdict on a block no longer pending changes nothing";
  EXPECT_FALSE(plan.IsComplete());
  // Booking the range again, here from another source, makes the block pending and checkable a
  // second time.
  EXPECT_EQ(plan.Book(2 * kBlock, 3 * kBlock - 1, 8).toCheck, std::vector<uint32_t>{2});
  EXPECT_FALSE(plan.Verdict(2, true));
  EXPECT_TRUE(plan.IsComplete());
}

TEST(BlockAuditTest, TheSourcesToBlameForABadBlock) {
  struct Booking {
    uint64_t first, last, source;
  };
  struct Case {
    const char* name;
    std::vector<Booking> bookings;  // each followed by nothing; then the bad verdicts in order
    std::vector<uint32_t> bad;
    // Needs one entry for each entry of bad, because both are read with the same index.
    std::vector<std::vector<uint64_t>> drops;  // per bad verdict
  };
  const Case cases[] = {
      {"one writer: dropped at once", {{0, 2 * kBlock - 1, 1}}, {0}, {{1}}},
      {"two writers after a take-over: both suspects, neither dropped yet",
       {{0, kBlock / 2 - 1, 1}, {kBlock / 2, 2 * kBlock - 1, 2}},
       {0},
       {{}}},
      {"a suspect whose part fails again is dropped, its partner is not",
       {{0, kBlock / 2 - 1, 1}, {kBlock / 2, kBlock + kBlock / 2 - 1, 2}, {kBlock + kBlock / 2, 2 * kBlock - 1, 3}},
       {0, 1},
       {{}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRunScheduler plan(2 * kBlock);
    plan.SetBlockList(ListFor(2 * kBlock));
    plan.MarkAllMissing();
    // The bookings of each case cover both blocks, so each block is pending when its verdict
    // comes. Otherwise Verdict would return nothing and the assertion below would stop the case.
    for (const Booking& b : c.bookings) plan.Book(b.first, b.last, b.source);
    // Suspicion carries over from one verdict to the next. In the last case block 0 makes sources
    // 1 and 2 suspects; block 1 was written by 2 and 3, so 2 fails a second time and is dropped,
    // while 3 is only now involved.
    for (size_t i = 0; i < c.bad.size(); ++i) {
      const auto bad = plan.Verdict(c.bad[i], false);
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->drop, c.drops[i]) << "verdict " << i;
    }
  }
}

TEST(BlockAuditTest, OnResumeOnlyWholeBlocksOnDiskAreCheckedAndNoSourceIsBlamed) {
  CRunScheduler plan(4 * kBlock);
  plan.SetBlockList(ListFor(4 * kBlock));
  // The record lists the second half of block 1 and all of block 3 as missing.
  plan.Restore({ByteRange{kBlock + kBlock / 2, 2 * kBlock - 1}, ByteRange{3 * kBlock, 4 * kBlock - 1}});
  ASSERT_EQ(plan.Missing().size(), 2u);
  EXPECT_EQ(plan.Missing().front().first, kBlock) << "a block partly on disk is fetched whole";
  // Blocks 1 and 3 are gaps by now, which leaves 0 and 2 to be read back from disk.
  EXPECT_EQ(plan.PendPresentBlocks(), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(plan.BookedEnd(), 0u);
  const auto bad = plan.Verdict(2, false);
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->drop.empty()) << "bytes found on disk name no source";
  EXPECT_FALSE(plan.Verdict(0, true));
  EXPECT_EQ(plan.BookedEnd(), kBlock);
  // Adds up bytes instead of counting gaps, so the result is the same whether or not neighbouring
  // gaps are merged. Both ends of a range are inclusive, hence the + 1.
  uint64_t missing = 0;
  for (const ByteRange& gap : plan.Missing()) missing += gap.last - gap.first + 1;
  EXPECT_EQ(missing, 3 * kBlock) << "block 2 joins the gaps of blocks 1 and 3";
}

TEST(BlockAuditTest, WithoutAListEveryBookedByteIsTrusted) {
  CRunScheduler plan(2 * kBlock);
  plan.MarkAllMissing();
  // With no list there is no verdict to wait for, so the booking alone completes the file and
  // moves the prefix to its end.
  EXPECT_TRUE(plan.Book(0, 2 * kBlock - 1, 1).toCheck.empty());
  EXPECT_TRUE(plan.IsComplete());
  EXPECT_EQ(plan.BookedEnd(), 2 * kBlock);
}

}  // namespace
