// The run scheduler's rules, driven in-process by fake sources on the manual clock: run
// sizing that finishes together, take-over by finishing time, the end game race, stall
// detection, the speed floor with its last-source rule, booking, a source failing
// mid-run, a held main loop that blames no source, and the task's 10 s / 20 s source
// and CDN rules.
#include "downloader/RunScheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "commonlib/base/TickCount.h"
#include "downloader/LoopWatch.h"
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
  bool IsCdn() const override { return cdn; }
  void Deliver(uint32_t bytes) { CountBytes(bytes); }

  bool cdn = false;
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
  uint32_t Now() const { return platform::TickCount(); }
  // Starts `source` on what the scheduler lends it.
  BlockRecord* Give(CRunScheduler& plan, CDownloadPeer& source, uint64_t first, uint64_t last,
                    uint64_t requestLast = 0) {
    BlockRecord* run = plan.Lend(first, last, requestLast);
    source.StartDownload(run);
    return run;
  }
  // Carries out a free run as the task does.
  BlockRecord* Give(CRunScheduler& plan, const CRunScheduler::Decision& d) {
    return Give(plan, *d.source, d.range.first, d.range.last, d.requestLast);
  }

  SourceList sources_;
};

TEST_F(RunSchedulerTest, RunSizeFollowsSpeedSoThatAllSourcesFinishTogether) {
  struct Case {
    const char* name;
    uint64_t fileSize;
    std::vector<uint32_t> rates;  // of the three sources; the first one asks
    bool hashing;
    uint64_t blocks;
    uint32_t latencyMs;  // from a request to its first byte
  };
  const Case cases[] = {
      {"speed unknown, large file: four blocks", 1024 * kBlock, {0, 0, 0}, false, 4, 0},
      // 8 MiB is 6.4 blocks: three requests of at most three blocks fetch it in one round.
      {"speed unknown, 8 MiB: a third each", 8 * kMiB, {0, 0, 0}, false, 3, 0},
      {"fast link: two seconds' worth", 1024 * kBlock, {40 * kMiB, 40 * kMiB, 40 * kMiB}, false, 64, 0},
      {"very fast link: at most 256 blocks", 4096 * kBlock, {400 * kMiB, 400 * kMiB, 400 * kMiB}, false, 256, 0},
      {"while hashed as it lands: at most 16", 1024 * kBlock, {40 * kMiB, 40 * kMiB, 40 * kMiB}, true, 16, 0},
      // 30 blocks pending at 3 x 10 MiB/s: all finish together after 1.25 s.
      {"near the end: what it fetches until all can finish",
       30 * kBlock,
       {10 * kMiB, 10 * kMiB, 10 * kMiB},
       false,
       10,
       0},
      // 40 blocks at 20 + 10 + 10 MiB/s: 1.25 s, half of it for the fast source.
      {"near the end, twice as fast: half the rest", 40 * kBlock, {20 * kMiB, 10 * kMiB, 10 * kMiB}, false, 20, 0},
      {"others not measured yet: counted at its speed", 30 * kBlock, {40 * kMiB, 0, 0}, false, 10, 0},
      // 16 MiB/s for four seconds is 51.2 blocks: the round trip between runs costs 5 %.
      {"a 200 ms round trip: twenty of them", 1024 * kBlock, {16 * kMiB, 16 * kMiB, 16 * kMiB}, false, 52, 200},
      {"a 50 ms round trip: two seconds still", 1024 * kBlock, {16 * kMiB, 16 * kMiB, 16 * kMiB}, false, 26, 50},
      {"a 1 s round trip: at most eight seconds", 1024 * kBlock, {16 * kMiB, 16 * kMiB, 16 * kMiB}, false, 103, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    for (int i = 0; i < 3; ++i) Add();
    if (c.latencyMs != 0) {
      for (auto& s : sources_) s->StartDownload(nullptr);
      platform::AdvanceTicks(c.latencyMs);
      for (auto& s : sources_) {
        static_cast<FakeSource&>(*s).Deliver(1);
        s->Stop();
        s->SampleSpeed();
      }
    }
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

// Three sources of unknown speed on a fresh 300-block file: each gets a first run of
// four blocks, and its request reaches on to where the next source's part begins, so
// that each can go on with one request. A hashed file goes front to back instead.
TEST_F(RunSchedulerTest, IdleSourcesSpreadOverTheFileEachRequestReachingToTheNextPart) {
  struct Want {
    uint64_t first, requestEnd;  // in blocks
  };
  struct Case {
    const char* name;
    bool hashing;
    std::vector<Want> runs;  // of the three sources in turn, each four blocks long
  };
  const uint64_t n = 300;
  const Case cases[] = {
      {"thirds, the first source at the start", false, {{0, n}, {200, n}, {100, 200}}},
      {"hashed: consecutive runs that end with their request", true, {{0, 4}, {4, 8}, {8, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    std::vector<CDownloadPeer*> order;
    for (int i = 0; i < 3; ++i) order.push_back(&Add());
    CRunScheduler plan(n * kBlock);
    plan.SetHashing(c.hashing);
    plan.MarkAllMissing();
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const auto d = plan.NextRun(sources_, Now());
      ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
      EXPECT_EQ(d.source, order[i]);
      EXPECT_EQ(d.range.first, c.runs[i].first * kBlock) << i;
      EXPECT_EQ(d.range.last + 1, (c.runs[i].first + 4) * kBlock) << i;
      EXPECT_EQ(d.requestLast + 1, c.runs[i].requestEnd * kBlock) << i;
      Give(plan, d);
    }
    // Everything is in flight or ahead of a running request, and every source is busy.
    EXPECT_EQ(plan.NextRun(sources_, Now()).kind, CRunScheduler::Decision::Kind::kNone);
  }
}

// Free bytes no request reaches into (a resumed file's second gap) go before a part of a
// running source's stretch; with nothing free at all, a source ends with its run.
TEST_F(RunSchedulerTest, FreeBytesNoRequestReachesIntoGoFirst) {
  FakeSource& a = Add();
  FakeSource& b = Add();
  CRunScheduler plan(300 * kBlock);
  plan.Restore({{0, 10 * kBlock - 1}, {200 * kBlock, 300 * kBlock - 1}});
  Give(plan, plan.NextRun(sources_, Now()));
  ASSERT_EQ(a.Block()->requestLast + 1, 10 * kBlock) << "the first gap, to its end";
  const auto d = plan.NextRun(sources_, Now());
  ASSERT_EQ(d.source, &b);
  EXPECT_EQ(d.range.first, 200 * kBlock);
  EXPECT_EQ(d.requestLast + 1, 300 * kBlock);
}

// Two running requests reach into free bytes; an idle source joins the stretch due to
// end last and takes its end. A stalled owner's place is the joiner's, its run from what
// it wrote on and its stretch; an owner whose request is too young to have shown a
// speed counts at the others' mean.
TEST_F(RunSchedulerTest, AJoinerTakesTheEndOfTheStretchDueToEndLast) {
  struct Case {
    const char* name;
    uint32_t rateA, rateB;  // of the owners of [0, 40) and [40, 100) blocks
    bool aSilent;           // a delivers nothing for kStallMs while b flows
    bool aLate;             // a's request starts just now
    uint64_t first;         // where the joiner's run begins, in blocks
  };
  const Case cases[] = {
      // a: 50 MiB ahead at 1 MiB/s, b: 75 MiB at 4 MiB/s. The joiner counts at the owners'
      // mean, 2.5 MiB/s: a keeps (0.25 s x 2.5 MiB/s + 50 MiB) x 1 / 3.5 = 14.5 MiB, 11.6
      // blocks. At 11 the later of the two is due after 14.75 s (the joiner), at 12 after
      // 15 s (a).
      {"the slower owner's stretch, both due to end together", kMiB, 4 * kMiB, false, false, 11},
      // b keeps 21.6 MiB of its 75, but the joiner takes no more than its share of the
      // 100 blocks pending: 2.5 of 7.5 MiB/s.
      {"the other one when it is due later, up to the joiner's share", 4 * kMiB, kMiB, false, false, 67},
      {"a stalled owner keeps nothing: its place from what it wrote on", 4 * kMiB, 4 * kMiB, true, false, 0},
      // a counts at 4 MiB/s: 12.5 s ahead against b's 18.75 s.
      {"a young request counts at the mean", 0, 4 * kMiB, false, true, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& a = Add();
    FakeSource& b = Add();
    FakeSource& joiner = Add();
    CRunScheduler plan(100 * kBlock);
    plan.MarkAllMissing();
    if (!c.aLate) Give(plan, a, 0, 4 * kBlock - 1, 40 * kBlock - 1);
    Give(plan, b, 40 * kBlock, 44 * kBlock - 1, 100 * kBlock - 1);
    for (int i = 0; i < 3; ++i) Second({c.aSilent && i > 0 ? 0 : c.rateA, c.rateB, 0});
    if (c.aLate) Give(plan, a, 0, 4 * kBlock - 1, 40 * kBlock - 1);
    const auto d = plan.NextRun(sources_, Now());
    ASSERT_EQ(d.kind, c.aSilent ? CRunScheduler::Decision::Kind::kTakeOver : CRunScheduler::Decision::Kind::kFreeRun);
    EXPECT_EQ(d.source, &joiner);
    EXPECT_EQ(d.range.first, c.first * kBlock);
    if (!c.aSilent) continue;
    EXPECT_EQ(d.slow, &a);
    EXPECT_TRUE(d.stalled);
    EXPECT_EQ(d.requestLast + 1, 40 * kBlock) << "the joiner's request reaches over the stretch";
  }
}

// A 16 MiB/s source joins a 2 MiB/s one whose run [0, 20) blocks reaches on over the
// free blocks [20, 24): where both finish together lies inside the run, which is cut
// there, once the owner's request has shown its speed.
TEST_F(RunSchedulerTest, AJoinerCutsTheOwnersRunWhereBothFinishTogether) {
  for (const bool young : {false, true}) {
    SCOPED_TRACE(young ? "a young request: only the free blocks" : "the run cut");
    sources_.clear();
    FakeSource& owner = Add();
    FakeSource& joiner = Add();
    CRunScheduler plan(24 * kBlock);
    plan.MarkAllMissing();
    if (!young) Give(plan, owner, 0, 20 * kBlock - 1, 24 * kBlock - 1);
    for (int i = 0; i < 3; ++i) Second({2 * kMiB, 16 * kMiB});
    if (young) Give(plan, owner, 0, 20 * kBlock - 1, 24 * kBlock - 1);
    const auto d = plan.NextRun(sources_, Now());
    EXPECT_EQ(d.source, &joiner);
    EXPECT_EQ(d.requestLast + 1, 24 * kBlock);
    if (young) {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
      EXPECT_EQ(d.range.first, 20 * kBlock);
      continue;
    }
    // The owner keeps (0.25 s x 16 MiB/s + 30 MiB) x 2 / 18 = 3.8 MiB: three blocks.
    EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
    EXPECT_EQ(d.slow, &owner);
    EXPECT_EQ(d.point, 3 * kBlock);
    EXPECT_EQ(d.range.first, 3 * kBlock);
  }
}

TEST_F(RunSchedulerTest, ARunIsExtendedOverTheFreeBytesItsRequestReachesInto) {
  struct Case {
    const char* name;
    uint64_t done;        // of the run [0, 4 blocks)
    uint64_t requestEnd;  // of its request
    uint64_t otherFirst;  // another source's run of two blocks from here; 0: none
    bool hashing;
    bool raced;
    std::optional<uint64_t> end;  // one past the extended run
  };
  const uint64_t B = kBlock;
  const Case cases[] = {
      {"a run's length ahead: nothing yet", 0, 60 * B, 0, false, false, std::nullopt},
      {"less ahead: a run's length ahead again, in whole blocks", 2 * B + 100, 60 * B, 0, false, false, 7 * B},
      {"up to another source's run", 2 * B + 100, 60 * B, 5 * B, false, false, 5 * B},
      {"another source's run right after it: nothing", 2 * B + 100, 60 * B, 4 * B, false, false, std::nullopt},
      {"no further than its request asks", 2 * B + 100, 6 * B, 0, false, false, 6 * B},
      {"a request that ends with its run", 2 * B + 100, 4 * B, 0, false, false, std::nullopt},
      {"a hashed file: never", 2 * B + 100, 60 * B, 0, true, false, std::nullopt},
      {"in a race: never", 2 * B + 100, 60 * B, 0, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& a = Add();
    FakeSource& other = Add();
    CRunScheduler plan(100 * B);
    plan.SetHashing(c.hashing);
    plan.MarkAllMissing();
    BlockRecord* run = Give(plan, a, 0, 4 * B - 1, c.requestEnd - 1);
    run->done = static_cast<uint32_t>(c.done);
    if (c.otherFirst != 0) Give(plan, other, c.otherFirst, c.otherFirst + 2 * B - 1);
    if (c.raced) plan.Race(run, Give(plan, other, run->first + run->done, run->last));
    const std::optional<uint64_t> last = plan.Extension(*run, a, sources_);
    EXPECT_EQ(last.has_value(), c.end.has_value());
    if (last && c.end) {
      EXPECT_EQ(*last + 1, *c.end);
      EXPECT_EQ(a.RaiseBlockEnd(*last), *last);
      EXPECT_EQ(run->last, *last);
    }
  }
}

TEST_F(RunSchedulerTest, TakeOverSplitsARunWhereBothSourcesAreDueToFinishTogether) {
  struct Case {
    const char* name;
    uint32_t slowRate;
    uint32_t takerRate;
    uint64_t runLength;
    uint32_t slowDone;
    bool taken;
  };
  const Case cases[] = {
      {"twice as fast, long rest: split by finishing time", 1 * kMiB, 4 * kMiB, 8 * kBlock, 0, true},
      // 1.25 s left at 1 MiB/s; split, both are done after about 0.45 s.
      {"a one-block rest worth splitting", 1 * kMiB, 4 * kMiB, kBlock, 0, true},
      {"not twice as fast: left alone", 2 * kMiB, 3 * kMiB, 8 * kBlock, 0, false},
      {"done before the taker's request would land: left to it", 1 * kMiB, 4 * kMiB, kBlock,
       static_cast<uint32_t>(kBlock - 200 * 1024), false},
      {"taker below the floor: nothing", 100, 900, kBlock, 0, false},
      {"rest under 64 KiB for the taker: nothing", 600, 4 * 1024, 2000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& slow = Add();
    FakeSource& taker = Add();
    CRunScheduler plan(c.runLength);
    plan.MarkAllMissing();
    BlockRecord* run = Give(plan, slow, 0, c.runLength - 1);
    Second({c.slowRate, c.takerRate});
    Second({c.slowRate, c.takerRate});
    taker.Stop();
    run->done = c.slowDone;
    const auto d = plan.NextRun(sources_, Now());
    if (!c.taken) {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kNone);
      continue;
    }
    ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
    EXPECT_EQ(d.source, &taker);
    EXPECT_EQ(d.slow, &slow);
    // kept / slow = request cost + (rest - kept) / taker
    const double rest = static_cast<double>(c.runLength - c.slowDone);
    const double kept = (kRequestCostMs / 1000.0 * c.takerRate + rest) * c.slowRate / (c.slowRate + c.takerRate);
    EXPECT_NEAR(static_cast<double>(d.point - c.slowDone), kept, 2.0);
    EXPECT_EQ(d.range.last, c.runLength - 1);
  }
}

TEST_F(RunSchedulerTest, EndGameRacesTheTailOfAMuchSlowerSource) {
  struct Case {
    const char* name;
    uint32_t ownerRate;
    uint32_t takerRate;
    CRunScheduler::Decision::Kind kind;
  };
  const Case cases[] = {
      {"a request under 2 s old is not judged yet", 0, 64 * kMiB, CRunScheduler::Decision::Kind::kNone},
      {"64 MiB/s idle beside a 2 MiB/s tail: a race", 2 * kMiB, 64 * kMiB, CRunScheduler::Decision::Kind::kRace},
      {"eight times as fast: a race", 1 * kMiB, 8 * kMiB, CRunScheduler::Decision::Kind::kRace},
      {"a trickling owner: a race", 500, 4 * kMiB, CRunScheduler::Decision::Kind::kRace},
      {"four times as fast: a split", 1 * kMiB, 4 * kMiB, CRunScheduler::Decision::Kind::kTakeOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& owner = Add();
    FakeSource& taker = Add();
    CRunScheduler plan(3 * kBlock);
    plan.MarkAllMissing();
    Second({c.ownerRate, c.takerRate});
    Second({c.ownerRate, c.takerRate});
    // An owner measured at 0 had its request start a second ago.
    if (c.ownerRate == 0) platform::AdvanceTicks(kStallMs - 1000);
    BlockRecord* run = Give(plan, owner, 0, 3 * kBlock - 1);
    platform::AdvanceTicks(c.ownerRate == 0 ? 1000 : kStallMs);
    run->done = 1000;
    const auto d = plan.NextRun(sources_, Now());
    ASSERT_EQ(d.kind, c.kind);
    if (c.kind == CRunScheduler::Decision::Kind::kNone) continue;
    EXPECT_EQ(d.source, &taker);
    EXPECT_EQ(d.slow, &owner);
    if (c.kind != CRunScheduler::Decision::Kind::kRace) continue;
    EXPECT_EQ(d.range.first, 1000u) << "the racer starts where the owner stands";
    EXPECT_EQ(d.range.last, 3 * kBlock - 1);
  }
}

// A client that was kept from reading for a while finds megabytes waiting in the socket
// and reads them in milliseconds. Two sources at 1 MiB/s: the one that catches up that
// way and goes idle is no faster than the other, and races nothing.
TEST_F(RunSchedulerTest, ABufferReadInOneBurstMakesNoRacer) {
  FakeSource& owner = Add();
  FakeSource& taker = Add();
  CRunScheduler plan(8 * kBlock);
  plan.MarkAllMissing();
  BlockRecord* run = Give(plan, owner, 0, 4 * kBlock - 1);
  Give(plan, taker, 4 * kBlock, 8 * kBlock - 1);
  Second({kMiB, kMiB});
  Second({kMiB, kMiB});
  Second({kMiB, kMiB});
  run->done = static_cast<uint32_t>(3 * kMiB + 10);
  taker.Deliver(3 * kMiB / 2);
  platform::AdvanceTicks(170);
  taker.Stop();
  const auto d = plan.NextRun(sources_, Now());
  EXPECT_NE(d.kind, CRunScheduler::Decision::Kind::kRace);
}

// Near the end a fast source need not stand idle for 2 s beside a slow source's new
// request: once the request has shown its rate from its first byte on, a taker eight
// times as fast races it. A split still waits for the 2 s.
TEST_F(RunSchedulerTest, ARaceNeedsNoTwoSecondsOnceTheOwnersRequestShowedItsRate) {
  struct Case {
    const char* name;
    uint32_t takerRate;
    uint32_t shownMs;  // since the request's first byte
    CRunScheduler::Decision::Kind kind;
  };
  const Case cases[] = {
      {"1 MiB/s for 600 ms beside 64 MiB/s: a race", 64 * kMiB, 600, CRunScheduler::Decision::Kind::kRace},
      {"its first byte 300 ms ago: not yet", 64 * kMiB, 300, CRunScheduler::Decision::Kind::kNone},
      {"four times as fast: no split before 2 s", 4 * kMiB, 600, CRunScheduler::Decision::Kind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& owner = Add();
    Add();
    CRunScheduler plan(8 * kBlock);
    plan.MarkAllMissing();
    Second({kMiB, c.takerRate});
    Second({kMiB, c.takerRate});
    BlockRecord* run = Give(plan, owner, 0, 8 * kBlock - 1);
    platform::AdvanceTicks(100);
    owner.Deliver(1000);
    platform::AdvanceTicks(c.shownMs);
    owner.Deliver(kMiB / 1000 * c.shownMs);
    run->done = 1000 + kMiB / 1000 * c.shownMs;
    EXPECT_EQ(plan.NextRun(sources_, Now()).kind, c.kind);
  }
}

TEST_F(RunSchedulerTest, ARaceBooksEachByteOnceAndIsNotRacedAgain) {
  FakeSource& owner = Add();
  FakeSource& racer = Add();
  FakeSource& third = Add();
  CRunScheduler plan(2 * kBlock);
  plan.MarkAllMissing();
  BlockRecord* owned = Give(plan, owner, 0, 2 * kBlock - 1);
  Second({kMiB / 4, 64 * kMiB, 64 * kMiB});
  Second({kMiB / 4, 64 * kMiB, 64 * kMiB});
  racer.Stop();
  third.Stop();
  owned->done = static_cast<uint32_t>(kBlock / 2);
  BlockRecord* raced = Give(plan, racer, kBlock / 2, 2 * kBlock - 1);
  plan.Race(owned, raced);
  EXPECT_EQ(plan.RivalOf(owned), raced);
  EXPECT_EQ(plan.NextRun(sources_, Now()).kind, CRunScheduler::Decision::Kind::kNone) << "one racer per run";
  // Neither books blocks while racing: a block both write is decided when one lands.
  raced->done = static_cast<uint32_t>(kBlock + 10);
  owned->done = static_cast<uint32_t>(kBlock + 10);
  EXPECT_FALSE(plan.BookLeadingBlocks(*raced));
  EXPECT_FALSE(plan.BookLeadingBlocks(*owned));
  // The racer lands first; the owner's part before the racer's start stays its own.
  EXPECT_EQ(plan.Book(0, kBlock / 2 - 1, owner.Serial()).bytes, kBlock / 2);
  EXPECT_EQ(plan.Book(kBlock / 2, 2 * kBlock - 1, racer.Serial()).bytes, 2 * kBlock - kBlock / 2);
  EXPECT_EQ(plan.Book(0, 2 * kBlock - 1, owner.Serial()).bytes, 0u) << "booked bytes are not booked again";
  plan.Withdraw(owned);
  EXPECT_EQ(plan.RivalOf(raced), nullptr) << "the race ends with either run";
  plan.Withdraw(raced);
  EXPECT_TRUE(plan.IsComplete());
}

TEST_F(RunSchedulerTest, ASourceSilentForTwoSecondsWhileOthersFlowIsTakenBackWhole) {
  struct Case {
    const char* name;
    uint32_t silentMs;  // since the owner's last byte
    bool othersFlow;    // the busy neighbour delivered within the last 2 s
    bool freshRequest;  // the owner's request started when the silence did
    bool taken;
  };
  const Case cases[] = {
      {"silent 2 s while another delivers: stalled", kStallMs, true, false, true},
      {"silent 1.9 s: not yet", kStallMs - 100, true, false, false},
      {"everyone silent (the link is down): nobody to blame", kStallMs + 5000, false, false, false},
      {"a new request waiting 2 s for its first byte: stalled too", kStallMs, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& owner = Add();
    FakeSource& neighbour = Add();
    FakeSource& idle = Add();
    CRunScheduler plan(40 * kBlock);
    plan.MarkAllMissing();
    BlockRecord* run = Give(plan, owner, 0, 20 * kBlock - 1);
    Give(plan, neighbour, 20 * kBlock, 40 * kBlock - 1);
    // All three at 16 MiB/s: the owner's peak says fast for ten more seconds.
    Second({16 * kMiB, 16 * kMiB, 16 * kMiB});
    owner.Deliver(1);  // its last byte
    idle.Stop();
    run->done = static_cast<uint32_t>(3 * kBlock + 7);
    if (c.freshRequest) {
      owner.Stop();
      plan.Book(0, 3 * kBlock + 6);
      plan.Withdraw(run);
      run = Give(plan, owner, 3 * kBlock + 7, 20 * kBlock - 1);
    }
    platform::AdvanceTicks(c.silentMs - 500);
    if (c.othersFlow) neighbour.Deliver(kMiB);
    platform::AdvanceTicks(500);
    const auto d = plan.NextRun(sources_, Now());
    if (!c.taken) {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kNone);
      continue;
    }
    ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
    EXPECT_TRUE(d.stalled);
    EXPECT_EQ(d.slow, &owner);
    EXPECT_EQ(d.source, &idle);
    EXPECT_EQ(d.point, 3 * kBlock + 7) << "the stalled source keeps nothing it has not written";
    EXPECT_LT(d.range.last, 20 * kBlock - 1) << "the taker gets a run's worth; the rest is free for others";
  }
}

// The process itself is held (a busy machine, a long call on the main thread): the clock
// moves on while no socket is read. When the loop resumes, the first source it reads
// shows the bytes that waited in its socket, the others still look silent. Three sources
// of equal speed: none may be judged stalled or slow on that silence; one that stays
// silent while the loop runs is, as ever.
TEST_F(RunSchedulerTest, AHeldMainLoopIsNoSourcesStall) {
  struct Case {
    const char* name;
    uint32_t heldMs;         // the main loop runs not at all
    uint32_t silentAfterMs;  // then the owner stays silent while the loop runs
    bool taken;
  };
  const Case cases[] = {
      {"held 2 s, the neighbour's buffer read first: no stall", 2000, 0, false},
      {"held 5 s: no stall either", 5000, 0, false},
      {"held 2 s, then 1 s more of silence: not yet", 2000, 1000, false},
      {"held 2 s, then silent 2 s while the loop runs: stalled", 2000, kStallMs, true},
      {"a tick 1.4 s late is no hold: 2.4 s silent while another flows is a stall", 1400, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& owner = Add();
    FakeSource& neighbour = Add();
    FakeSource& idle = Add();
    CRunScheduler plan(40 * kBlock);
    plan.MarkAllMissing();
    CLoopWatch loop;
    // The task notes the loop at every tick and before every decision.
    const auto decide = [&] {
      if (loop.Note(Now())) plan.JudgeFrom(Now());
      return plan.NextRun(sources_, Now());
    };
    Give(plan, owner, 0, 20 * kBlock - 1);
    Give(plan, neighbour, 20 * kBlock, 40 * kBlock - 1);
    for (int i = 0; i < 4; ++i) {
      Second({kMiB, kMiB, kMiB});
      decide();
    }
    idle.Stop();  // its run ended: it asks for the next
    platform::AdvanceTicks(c.heldMs);
    neighbour.Deliver(2 * kMiB);  // the loop resumes and reads the neighbour first
    const auto atResume = decide();
    if (c.heldMs > kLoopHeldMs) {
      EXPECT_EQ(atResume.kind, CRunScheduler::Decision::Kind::kNone) << "equal speeds: nothing to take, split or race";
    }
    for (uint32_t t = 0; t < c.silentAfterMs; t += 500) {
      platform::AdvanceTicks(500);
      neighbour.Deliver(kMiB / 2);
      if (t + 500 < c.silentAfterMs) decide();
    }
    const auto d = c.silentAfterMs == 0 ? atResume : decide();
    if (!c.taken) {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kNone);
      continue;
    }
    ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kTakeOver);
    EXPECT_TRUE(d.stalled);
    EXPECT_EQ(d.slow, &owner);
  }
}

TEST(LoopWatchTest, AGapFarLongerThanATickIsAHeldLoop) {
  CLoopWatch loop;
  EXPECT_FALSE(loop.Note(5000)) << "the first run says nothing";
  EXPECT_FALSE(loop.Note(6000));
  EXPECT_FALSE(loop.Note(6000 + kLoopHeldMs)) << "a late tick is no hold";
  EXPECT_EQ(loop.ResumedAt(), 0u);
  EXPECT_TRUE(loop.Note(7500 + 2 * kLoopHeldMs));
  EXPECT_EQ(loop.ResumedAt(), 7500 + 2 * kLoopHeldMs);
  CLoopWatch wrapping;
  wrapping.Note(UINT32_MAX - 100);
  EXPECT_TRUE(wrapping.Note(3000)) << "the tick count wraps";
  EXPECT_FALSE(wrapping.Note(3900));
  loop.Reset();
  EXPECT_FALSE(loop.Note(60000)) << "a restarted task has no gap to see";
  EXPECT_EQ(loop.ResumedAt(), 0u);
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
  // The taker stays silent too: the source it relieved does not take the run back.
  slow.MarkRelieved();
  BlockRecord* run = slow.Block();
  slow.ReleaseBlock();
  plan.Withdraw(run);
  Give(plan, idle, 0, 4 * kBlock - 1);
  Second({0, 0});
  plan.BelowFloor(sources_, platform::TickCount(), 0, false);
  platform::AdvanceTicks(kStallMs);
  EXPECT_EQ(plan.NextRun(sources_, platform::TickCount()).kind, CRunScheduler::Decision::Kind::kNone);
}

// Three sources trickling just below the 1 KiB/s floor on a one-block file, the task's
// decisions carried out second by second: a source that had the run never takes it
// back, however long it has been idle.
TEST_F(RunSchedulerTest, ATrickledOneBlockFileDoesNotBounceBetweenSources) {
  for (int i = 0; i < 3; ++i) Add();
  CRunScheduler plan(kBlock);
  plan.MarkAllMissing();
  std::vector<const CDownloadPeer*> owners;
  int requests = 0;
  for (int second = 0; second < 2000 && !plan.IsComplete(); ++second) {
    for (auto d = plan.NextRun(sources_, Now()); d.kind != CRunScheduler::Decision::Kind::kNone;
         d = plan.NextRun(sources_, Now())) {
      ++requests;
      uint64_t first = d.range.first;
      if (d.kind == CRunScheduler::Decision::Kind::kTakeOver) {
        d.slow->MarkRelieved();
        BlockRecord* cut = d.slow->Block();
        first = d.slow->LowerBlockEnd(d.point);
        if (first == cut->first) {
          d.slow->ReleaseBlock();
          plan.Withdraw(cut);
        }
      }
      ASSERT_NE(d.kind, CRunScheduler::Decision::Kind::kRace);
      Give(plan, *d.source, first, d.range.last);
      owners.push_back(d.source);
    }
    for (auto& s : sources_) {
      BlockRecord* run = s->Block();
      if (run == nullptr) continue;
      run->done = static_cast<uint32_t>(std::min<uint64_t>(run->done + 1000, run->Length()));
      static_cast<FakeSource&>(*s).Deliver(1000);
    }
    platform::AdvanceTicks(1000);
    for (auto& s : sources_) {
      s->SampleSpeed();
      BlockRecord* run = s->Block();
      if (run == nullptr || run->done < run->Length()) continue;
      plan.Book(run->first, run->last, s->Serial());
      s->Stop();
      plan.Withdraw(run);
    }
    plan.BelowFloor(sources_, Now(), 0, false);
  }
  EXPECT_TRUE(plan.IsComplete());
  for (size_t i = 0; i < owners.size(); ++i) {
    for (size_t j = i + 1; j < owners.size(); ++j) EXPECT_NE(owners[i], owners[j]) << "request " << j << " went back";
  }
  EXPECT_LE(requests, 3);
}

// Three sources trickling below the floor on one block, the task's decisions carried
// out second by second, dropping the sources the floor names as the task does (what
// they wrote kept): each source is handed the block's rest at most once, no request
// asks for a byte already written, and the block takes no longer than with one source.
TEST_F(RunSchedulerTest, ATrickledBlockGoesToEachSourceOnceAndNoWrittenByteIsAskedAgain) {
  constexpr uint32_t kRate = 1000;  // below the 1 KiB/s floor
  constexpr uint64_t kSize = 200000;
  for (int i = 0; i < 3; ++i) Add();
  CRunScheduler plan(kSize);
  plan.MarkAllMissing();
  std::map<const CDownloadPeer*, int> handed;
  RangeList written;
  int seconds = 0;
  for (; seconds < 2000 && !plan.IsComplete(); ++seconds) {
    for (auto d = plan.NextRun(sources_, Now()); d.kind != CRunScheduler::Decision::Kind::kNone;
         d = plan.NextRun(sources_, Now())) {
      ASSERT_NE(d.kind, CRunScheduler::Decision::Kind::kRace);
      uint64_t first = d.range.first;
      if (d.kind == CRunScheduler::Decision::Kind::kTakeOver) {
        d.slow->MarkRelieved();
        BlockRecord* cut = d.slow->Block();
        first = d.slow->LowerBlockEnd(d.point);
        if (first == cut->first) {
          d.slow->ReleaseBlock();
          plan.Withdraw(cut);
        }
      }
      const uint64_t last = std::max(first, d.range.last);
      ++handed[d.source];
      EXPECT_EQ(MissingUpTo(written, last) - (first == 0 ? 0 : MissingUpTo(written, first - 1)), 0u)
          << "second " << seconds << ": asks " << first << "-" << last << " again";
      Give(plan, *d.source, first, last);
    }
    uint32_t taskSpeed = 0;
    for (auto& s : sources_) {
      BlockRecord* run = s->Block();
      if (run == nullptr) continue;
      const uint32_t before = run->done;
      run->done = static_cast<uint32_t>(std::min<uint64_t>(run->done + kRate, run->Length()));
      AddRange(written, run->first + before, run->first + run->done - 1);
      static_cast<FakeSource&>(*s).Deliver(kRate);
    }
    platform::AdvanceTicks(1000);
    for (auto& s : sources_) {
      taskSpeed += s->SampleSpeed();
      BlockRecord* run = s->Block();
      if (run == nullptr || run->done < run->Length()) continue;
      plan.Book(run->first, run->last, s->Serial());
      s->Stop();
      plan.Withdraw(run);
    }
    for (CDownloadPeer* slow : plan.BelowFloor(sources_, Now(), taskSpeed, false)) {
      BlockRecord* run = slow->Block();
      slow->LowerBlockEnd(0);
      plan.KeepWritten(*run, slow->Serial());
      slow->Stop();
      plan.Withdraw(run);
      sources_.remove_if([slow](const auto& s) { return s.get() == slow; });
    }
  }
  EXPECT_TRUE(plan.IsComplete());
  for (const auto& [source, times] : handed) EXPECT_LE(times, 1) << "a source got the block's rest again";
  EXPECT_LE(seconds, static_cast<int>(kSize / kRate) + 5);
}

// Three sources at 40 KB/s whose runs cover the whole file: once the slow-download rule
// adds the CDN, it gets work at once (it races the rest of the run due last), and once
// it has shown its speed it takes the others' runs too.
TEST_F(RunSchedulerTest, TheCdnAddedBesideBusySlowSourcesGetsWork) {
  constexpr uint32_t kSlow = 40000;
  const uint64_t size = 8 * kMiB;
  std::vector<FakeSource*> slow;
  for (int i = 0; i < 3; ++i) slow.push_back(&Add());
  CRunScheduler plan(size);
  plan.MarkAllMissing();
  const uint64_t third = 2 * kBlock;
  Give(plan, *slow[0], 0, third - 1);
  Give(plan, *slow[1], third, 2 * third - 1);
  Give(plan, *slow[2], 2 * third, size - 1);
  for (int second = 0; second < 21; ++second) {
    for (FakeSource* s : slow) s->Block()->done += kSlow;
    Second({kSlow, kSlow, kSlow});
  }
  ASSERT_EQ(plan.NextRun(sources_, Now()).kind, CRunScheduler::Decision::Kind::kNone) << "nothing is free";
  FakeSource& cdn = Add();
  cdn.cdn = true;
  const auto first = plan.NextRun(sources_, Now());
  ASSERT_EQ(first.kind, CRunScheduler::Decision::Kind::kRace);
  EXPECT_EQ(first.source, &cdn);
  EXPECT_EQ(first.slow, slow[2]) << "the run due last";
  EXPECT_EQ(first.range.first, 2 * third + 21 * kSlow);
  EXPECT_EQ(first.range.last, size - 1);

  // The CDN lands the rest in a second and wins; the task stops the owner and books
  // what it wrote before the racer's start.
  BlockRecord* raced = slow[2]->Block();
  BlockRecord* racer = Give(plan, first);
  plan.Race(raced, racer);
  racer->done = static_cast<uint32_t>(racer->Length());
  cdn.Deliver(static_cast<uint32_t>(racer->Length()));
  Second({kSlow, kSlow, 0, 0});
  plan.Book(racer->first, racer->last, cdn.Serial());
  cdn.Stop();
  plan.Withdraw(racer);
  plan.Book(raced->first, raced->first + raced->done - 1, slow[2]->Serial());
  slow[2]->ReleaseBlock();
  plan.Withdraw(raced);
  const auto next = plan.NextRun(sources_, Now());
  EXPECT_EQ(next.source, &cdn);
  EXPECT_NE(next.kind, CRunScheduler::Decision::Kind::kNone);
  EXPECT_NE(next.slow, slow[2]);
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
  plan.Withdraw(run);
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
  plan.Withdraw(run);
  EXPECT_EQ(plan.Missing().front().first, kBlock) << "what the failed run wrote past its booked blocks is missing";
  const auto d = plan.NextRun(sources_, platform::TickCount());
  ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
  EXPECT_EQ(d.source, &a);
  EXPECT_EQ(d.range.first, kBlock);
}

// A file asked for before its size is known: one source asks from byte 0 to the end.
// The answer's total sizes the gap list and ends the asking run within the file; the
// other sources join where its request reaches, and nothing counts as done meanwhile.
TEST_F(RunSchedulerTest, TheFirstAnswerSizesTheFileAndTheAskingRun) {
  const uint64_t firstRunLast = kBlock - 1;
  const struct {
    const char* name;
    uint64_t size;
    uint64_t runLast;
    bool othersJoin;
  } cases[] = {
      {"a file shorter than the asking run", 1024, 1023, false},
      {"eight MiB", 8 * kMiB, firstRunLast, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sources_.clear();
    FakeSource& asking = Add();
    Add();
    Add();
    CRunScheduler plan(0);
    BlockRecord* run = Give(plan, asking, 0, firstRunLast, kRequestToTheEnd);
    EXPECT_FALSE(plan.IsKnown());
    EXPECT_FALSE(plan.IsComplete());
    EXPECT_EQ(plan.CompletedBytes(), 0u);

    plan.SizeFound(c.size);
    EXPECT_TRUE(plan.IsKnown());
    EXPECT_FALSE(plan.IsComplete());
    EXPECT_EQ(run->last, c.runLast);
    EXPECT_EQ(run->requestLast, c.size - 1);
    ASSERT_EQ(plan.Missing().size(), 1u);
    EXPECT_EQ(plan.Missing().front().last, c.size - 1);

    const auto d = plan.NextRun(sources_, Now());
    if (c.othersJoin) {
      ASSERT_EQ(d.kind, CRunScheduler::Decision::Kind::kFreeRun);
      EXPECT_GT(d.range.first, firstRunLast);
      EXPECT_EQ(d.range.first % kBlock, 0u);
      EXPECT_EQ(d.requestLast, c.size - 1);
    } else {
      EXPECT_EQ(d.kind, CRunScheduler::Decision::Kind::kNone);
    }
    run->done = static_cast<uint32_t>(run->Length());
    plan.Withdraw(run);
    plan.Book(0, c.runLast);
    EXPECT_EQ(plan.IsComplete(), !c.othersJoin);
  }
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
