// The run scheduler's rules, driven in-process by fake sources on the manual clock: run
// sizing, the count share, take-over, the speed floor with its last-source rule,
// booking, a source failing mid-run, and the task's 10 s / 20 s source and CDN rules.
#include "downloader/RunScheduler.h"

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/base/TickCount.h"
#include "downloader/SourceWatch.h"
#include "downloader/TaskCodes.h"

namespace {

constexpr uint64_t kBlock = kHttpBlockSize;
constexpr uint32_t kMiB = 1024 * 1024;

// A source that fetches nothing: it takes runs, and its speed is whatever it is fed.
class FakeSource : public CDownloadPeer {
 public:
  FakeSource() : CDownloadPeer("") {}
  bool StartDownload(BlockRecord* run) override {
    SetBlock(run);
    SetBusy(true);
    return true;
  }
  bool Stop() override {
    SetBlock(nullptr);
    SetBusy(false);
    return true;
  }
  bool IsP2P() const override { return false; }
  bool IsHttp() const override { return true; }
  void Deliver(uint32_t bytes) { CountBytes(bytes); }
};

class RunSchedulerTest : public testing::Test {
 protected:
  void SetUp() override { platform::UseManualTicks(1000000); }
  void TearDown() override { platform::UseRealTicks(); }

  FakeSource& Add() {
    sources_.push_back(std::make_unique<FakeSource>());
    return static_cast<FakeSource&>(*sources_.back());
  }
  // One second in which each source delivers its rate (bytes per second).
  void Second(const std::vector<uint32_t>& rates) {
    size_t i = 0;
    for (auto& s : sources_) static_cast<FakeSource&>(*s).Deliver(i < rates.size() ? rates[i++] : 0);
    platform::AdvanceTicks(1000);
    for (auto& s : sources_) s->SampleSpeed();
  }
  // Starts `source` on what the scheduler lends it.
  BlockRecord* Give(CRunScheduler& plan, CDownloadPeer& source, uint64_t first, uint64_t last) {
    BlockRecord* run = plan.Lend(first, last);
    source.StartDownload(run);
    return run;
  }

  SourceList sources_;
};

TEST_F(RunSchedulerTest, RunSizeFollowsSpeedNearTheEndAndTheCountShare) {
  struct Case {
    const char* name;
    uint64_t fileSize;
    std::vector<uint32_t> rates;  // of the three sources; the first one asks
    bool hashing;
    uint64_t blocks;
  };
  const Case cases[] = {
      {"speed unknown: one block", 1024 * kBlock, {0, 0, 0}, false, 1},
      {"fast link: two seconds' worth", 1024 * kBlock, {40 * kMiB, 40 * kMiB, 40 * kMiB}, false, 64},
      {"very fast link: at most 256 blocks", 4096 * kBlock, {400 * kMiB, 400 * kMiB, 400 * kMiB}, false, 256},
      {"while hashed as it lands: at most 16", 1024 * kBlock, {40 * kMiB, 40 * kMiB, 40 * kMiB}, true, 16},
      // 30 blocks pending at 3 x 10 MiB/s: all finish together after 1.25 s.
      {"near the end: what it fetches until all can finish", 30 * kBlock, {10 * kMiB, 10 * kMiB, 10 * kMiB}, false, 10},
      {"others not measured yet: a third of the rest", 30 * kBlock, {40 * kMiB, 0, 0}, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    for (int i = 0; i < 3; ++i) Add();
    Second(c.rates);
    CRunScheduler plan(c.fileSize);
    plan.MarkAllMissing();
    plan.SetHashing(c.hashing);
    const CRunScheduler::Decision d = plan.NextRun(sources_, platform::TickCount());
    ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
    EXPECT_EQ(d.source, sources_.front().get());
    EXPECT_EQ(d.range.first, 0u);
    EXPECT_EQ(d.range.last + 1, c.blocks * kBlock);
  }
}

TEST_F(RunSchedulerTest, IdleSourcesGetConsecutiveFreeRunsUntilNothingIsFree) {
  FakeSource& a = Add();
  FakeSource& b = Add();
  CRunScheduler plan(2 * kBlock + 100);
  plan.MarkAllMissing();
  auto d = plan.NextRun(sources_, platform::TickCount());
  ASSERT_EQ(d.source, &a);
  Give(plan, a, d.range.first, d.range.last);
  d = plan.NextRun(sources_, platform::TickCount());
  ASSERT_EQ(d.source, &b);
  EXPECT_EQ(d.range.first, kBlock);
  Give(plan, b, d.range.first, d.range.last);
  // Everything is in flight or busy: no decision.
  EXPECT_EQ(plan.NextRun(sources_, platform::TickCount()).kind, CRunScheduler::Decision::Kind::kNone);
}

TEST_F(RunSchedulerTest, TakeOverNeedsATwiceFasterTakerAndARestWorthIt) {
  struct Case {
    const char* name;
    uint32_t slowRate;
    uint32_t takerRate;
    uint64_t runLength;
    uint32_t slowDone;
    bool taken;
  };
  const Case cases[] = {
      {"twice as fast, long rest: split by speed", 1 * kMiB, 4 * kMiB, 8 * kBlock, 0, true},
      {"not twice as fast: left alone", 2 * kMiB, 3 * kMiB, 8 * kBlock, 0, false},
      {"the slow source finishes within 2 s: left to it", 1 * kMiB, 8 * kMiB, kBlock, 0, false},
      {"taker below the floor: nothing", 100, 900, kBlock, 0, false},
      {"rest under 64 KiB for the taker: nothing", 600, 64 * kMiB, 2000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& slow = Add();
    FakeSource& taker = Add();
    Second({c.slowRate, c.takerRate});
    CRunScheduler plan(c.runLength);
    plan.MarkAllMissing();
    BlockRecord* run = Give(plan, slow, 0, c.runLength - 1);
    run->done = c.slowDone;
    const auto d = plan.NextRun(sources_, platform::TickCount());
    if (!c.taken) {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kNone);
      continue;
    }
    ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
    EXPECT_EQ(d.source, &taker);
    EXPECT_EQ(d.slow, &slow);
    // The slow source keeps the share it finishes while the taker fetches the rest.
    const double kept = static_cast<double>(c.runLength) * c.slowRate / (c.slowRate + c.takerRate);
    EXPECT_NEAR(static_cast<double>(d.point), kept, kBlock / 100.0);
    EXPECT_EQ(d.range.last, c.runLength - 1);
  }
}

TEST_F(RunSchedulerTest, ATakerOfUnknownSpeedRelievesOnlyASourceStalledTwoSeconds) {
  FakeSource& slow = Add();
  Second({0});
  CRunScheduler plan(4 * kBlock);
  plan.MarkAllMissing();
  Give(plan, slow, 0, 4 * kBlock - 1);
  FakeSource& idle = Add();                                                         // no sample: speed unknown
  EXPECT_TRUE(plan.BelowFloor(sources_, platform::TickCount(), 0, false).empty());  // marks slow since now
  EXPECT_EQ(plan.NextRun(sources_, platform::TickCount()).kind, CRunScheduler::Decision::Kind::kNone);
  platform::AdvanceTicks(kStallMs);
  const auto d = plan.NextRun(sources_, platform::TickCount());
  ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
  EXPECT_EQ(d.source, &idle);
  EXPECT_EQ(d.point, 0u) << "a stalled source keeps nothing";
}

TEST_F(RunSchedulerTest, SpeedFloorDropsSlowSourcesButKeepsTheLastUnlessTheCdnCanReplaceIt) {
  struct Case {
    const char* name;
    int sources;
    int slow;
    bool cdnAvailable;
    uint32_t waitedMs;
    size_t dropped;
  };
  const Case cases[] = {
      {"two of three slow for 30 s: both go", 3, 2, false, kSpeedFloorMs, 2},
      {"all three slow: the last stays", 3, 3, false, kSpeedFloorMs, 2},
      {"all three slow, CDN available: all go", 3, 3, true, kSpeedFloorMs, 3},
      {"the only source: it stays", 1, 1, false, kSpeedFloorMs, 0},
      {"slow, but not for 30 s yet", 3, 2, false, kSpeedFloorMs - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    CRunScheduler plan(64 * kBlock);
    plan.MarkAllMissing();
    std::vector<uint32_t> rates;
    for (int i = 0; i < c.sources; ++i) {
      FakeSource& s = Add();
      Give(plan, s, static_cast<uint64_t>(i) * kBlock, (i + 1) * kBlock - 1);
      rates.push_back(i < c.slow ? kSpeedFloor / 2 : 4 * kMiB);
    }
    Second(rates);
    const uint32_t taskSpeed = 0;  // a floor of kSpeedFloor
    EXPECT_TRUE(plan.BelowFloor(sources_, platform::TickCount(), taskSpeed, c.cdnAvailable).empty());
    platform::AdvanceTicks(c.waitedMs);
    EXPECT_EQ(plan.BelowFloor(sources_, platform::TickCount(), taskSpeed, c.cdnAvailable).size(), c.dropped);
  }
  // The floor rises with the task: a hundredth of its speed.
  EXPECT_EQ(SpeedFloor(0), kSpeedFloor);
  EXPECT_EQ(SpeedFloor(100 * kMiB), kMiB);
}

TEST_F(RunSchedulerTest, WholeBlocksAreBookedAsTheyLandAndTheBookedPrefixFollows) {
  FakeSource& a = Add();
  CRunScheduler plan(3 * kBlock);
  plan.MarkAllMissing();
  BlockRecord* run = Give(plan, a, 0, 3 * kBlock - 1);
  run->done = static_cast<uint32_t>(kBlock - 1);
  EXPECT_FALSE(plan.BookLeadingBlocks(*run)) << "not one whole block yet";
  run->done = static_cast<uint32_t>(kBlock + kBlock / 2);
  const auto booked = plan.BookLeadingBlocks(*run);
  ASSERT_TRUE(booked);
  EXPECT_EQ(booked->range.first, 0u);
  EXPECT_EQ(booked->range.last, kBlock - 1);
  EXPECT_EQ(run->first, kBlock) << "the run moves past what is booked";
  EXPECT_EQ(run->done, kBlock / 2);
  EXPECT_EQ(plan.BookedEnd(), kBlock);
  EXPECT_EQ(plan.CompletedBytes(), kBlock + kBlock / 2);
  // The run ends: the task books the rest and takes it out of flight.
  run->done = static_cast<uint32_t>(run->Length());
  EXPECT_FALSE(plan.BookLeadingBlocks(*run)) << "a finished run is booked whole when it ends";
  plan.Book(run->first, run->last);
  EXPECT_TRUE(plan.WithdrawCovering(kBlock, 3 * kBlock - 1));
  EXPECT_TRUE(plan.IsComplete());
  EXPECT_EQ(plan.BookedEnd(), 3 * kBlock);
}

TEST_F(RunSchedulerTest, ARunWhoseSourceFailsMidwayGoesBackFromItsFirstUnbookedByte) {
  FakeSource& a = Add();
  FakeSource& b = Add();
  CRunScheduler plan(4 * kBlock);
  plan.MarkAllMissing();
  Give(plan, b, 3 * kBlock, 4 * kBlock - 1);
  BlockRecord* run = Give(plan, a, 0, 3 * kBlock - 1);
  run->done = static_cast<uint32_t>(kBlock + 5000);
  plan.BookLeadingBlocks(*run);
  // The record does not count unbooked bytes of a run as missing until it fails.
  EXPECT_EQ(plan.Missing().front().first, kBlock + 5000);
  a.DetachBlock();
  a.Stop();
  ASSERT_TRUE(plan.WithdrawCovering(run->first, run->last));
  EXPECT_EQ(plan.Missing().front().first, kBlock) << "what the failed run wrote past its booked blocks is missing";
  const auto d = plan.NextRun(sources_, platform::TickCount());
  ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
  EXPECT_EQ(d.source, &a);
  EXPECT_EQ(d.range.first, kBlock);
}

TEST(SourceWatchTest, NoSourceForTenSecondsAndTwentySlowSecondsBeforeTheCdn) {
  CSourceWatch watch;
  const uint32_t start = 0xFFFFF000;  // the rules hold across the tick count's wrap
  watch.Start(start);
  EXPECT_FALSE(watch.NoSourceTooLong(start, 2));
  EXPECT_FALSE(watch.NoSourceTooLong(start + 1000, 0));
  EXPECT_FALSE(watch.NoSourceTooLong(start + 1000 + kNoSourceLimitMs, 0));
  EXPECT_TRUE(watch.NoSourceTooLong(start + 1001 + kNoSourceLimitMs, 0));
  EXPECT_FALSE(watch.NoSourceTooLong(start + 2000 + kNoSourceLimitMs, 1)) << "a source is back";
  EXPECT_FALSE(watch.NoSourceTooLong(start + 3000 + kNoSourceLimitMs, 0)) << "the ten seconds start again";

  const uint64_t threshold = 500000;
  watch.Start(start);
  EXPECT_FALSE(watch.CdnDue(start + kCdnSwitchAfterMs, 100, threshold));
  EXPECT_TRUE(watch.CdnDue(start + kCdnSwitchAfterMs + 1, 100, threshold));
  EXPECT_FALSE(watch.CdnDue(start + kCdnSwitchAfterMs + 2, 600000, threshold)) << "fast again";
  EXPECT_FALSE(watch.CdnDue(start + 2 * kCdnSwitchAfterMs + 2, 100, threshold));
  EXPECT_TRUE(watch.CdnDue(start + 2 * kCdnSwitchAfterMs + 3, threshold, threshold)) << "at the threshold is slow";
}

}  // namespace
