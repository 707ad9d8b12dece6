// A trickling source (206 with the right headers, then a byte now and then) must not
// stall a download: an idle faster source takes over the rest of its block, and a
// source that stays below the speed floor is dropped like a failed one, so that the
// CDN can take over. Healthy sources of about the same speed are never split.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "downloader/BlockPlan.h"
#include "downloader/TaskMetaFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RangeFaultServer.h"

namespace {

using namespace enginetest;
using testsupport::Md5Of;
using testsupport::PatternBytes;
using testsupport::RangeFaultServer;
using testsupport::ReadFile;
namespace fs = std::filesystem;

constexpr size_t kSize = 5 * 1024 * 1024;

// "bytes=a-b" as [a, b].
ByteRange ParseRange(const std::string& header) {
  const auto eq = header.find('=');
  const auto dash = header.find('-');
  if (eq == std::string::npos || dash == std::string::npos) return {1, 0};
  return {std::stoull(header.substr(eq + 1, dash - eq - 1)), std::stoull(header.substr(dash + 1))};
}

class StragglerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;
    target = dir.File("f.bin");
    content = PatternBytes(0, kSize);
  }
  // The domain source (127.0.0.1) trickles one byte per `interval` seconds; the same
  // file under any other address is served at once. The address is escaped so that
  // the CDN's URL (the host replaced everywhere) still names it.
  std::string TrickleUrl(const std::string& interval) const {
    return faults.Url("/f.bin?size=" + std::to_string(kSize) + "&mode=trickle&at=127%2E0%2E0%2E1&interval=" + interval);
  }
  // The ranges asked of `address`, sorted.
  std::vector<ByteRange> RangesAskedOf(const std::string& address) const {
    std::vector<ByteRange> ranges;
    for (const auto& r : faults.Requests()) {
      if (r.serverAddress == address) ranges.push_back(ParseRange(r.range));
    }
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    return ranges;
  }
  // Every byte of the file was asked for exactly once: the good source's ranges do not
  // overlap, and together with the head the trickling source kept they are the file.
  void ExpectNoByteAskedTwice(const std::string& goodAddress) {
    const std::vector<ByteRange> ranges = RangesAskedOf(goodAddress);
    ASSERT_FALSE(ranges.empty());
    std::string requests;
    for (const auto& r : faults.Requests()) requests += r.serverAddress + " " + r.range + "\n";
    SCOPED_TRACE(requests);
    uint64_t asked = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      asked += ranges[i].Length();
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last) << "overlapping requests";
      }
    }
    EXPECT_EQ(ranges.back().last, kSize - 1);
    // The take-over started where the trickling source stopped writing.
    EXPECT_EQ(asked, kSize - ranges.front().first);
    EXPECT_LT(ranges.front().first, kHttpBlockSize);
  }

  RangeFaultServer faults;
  std::string target, content;
};

struct TrickleCase {
  const char* name;
  const char* interval;
};

TEST_F(StragglerTest, GoodSourceTakesOverTheTricklingSourcesBlock) {
  const TrickleCase cases[] = {
      {"some bytes written: the rest of the block is split off", "0.05"},
      {"one byte per second", "1"},
      {"nothing written yet: the whole block is taken", "30"},
  };
  StartServiceTimer();
  for (const TrickleCase& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = Outcome();
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;  // a fresh request log per case
    fs::remove(target);
    Download(TrickleUrl(c.interval), "127.0.0.2", target, kSize, Md5Of(content));
    ASSERT_TRUE(RunUntilEnded(20000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(outcome.ec, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
    EXPECT_GE(LogCount("接管慢速块") + LogCount("竞速块"), 1) << "taken over or raced";
    // The slow writer's shortened block ended as a success, never as surplus bytes.
    EXPECT_EQ(LogCount("数据超出块范围"), 0);
    // A race is decided by its first finisher, the other stopped.
    EXPECT_EQ(LogCount("竞速结束"), LogCount("竞速块"));
    ExpectNoByteAskedTwice("127.0.0.2");
  }
}

TEST_F(StragglerTest, ARunThatSlowsDownMidwayIsSplitLikeABlock) {
  // The domain source answers its first block at once, so its next request is a run of
  // several blocks; that run sends a block and a half, then trickles.
  // Whole blocks only, so that any run that trickles has at least half a block left
  // (a shorter rest is not worth a take-over and waits for the speed floor instead).
  const uint64_t size = 20 * kHttpBlockSize;
  const uint64_t burst = kHttpBlockSize + kHttpBlockSize / 2;
  const std::string url = faults.Url("/f.bin?size=" + std::to_string(size) +
                                     "&mode=trickle&at=127%2E0%2E0%2E1&interval=1&burst=" + std::to_string(burst));
  const std::string whole = PatternBytes(0, size);
  StartServiceTimer();
  Download(url, "127.0.0.2", target, size, Md5Of(whole));
  ASSERT_TRUE(RunUntilEnded(40000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(whole));
  EXPECT_GE(LogCount("接管慢速块") + LogCount("竞速块"), 1) << "taken over or raced";
  EXPECT_EQ(LogCount("数据超出块范围"), 0);
  // The trickling request was a run of several blocks, and the faster source took over
  // its rest from where it had got to, not the whole run.
  std::vector<ByteRange> runs;
  for (const ByteRange& r : RangesAskedOf("127.0.0.1")) {
    if (r.Length() > burst) runs.push_back(r);
  }
  ASSERT_EQ(runs.size(), 1u) << LogDump();
  const std::vector<ByteRange> taken = RangesAskedOf("127.0.0.2");
  EXPECT_TRUE(std::any_of(taken.begin(), taken.end(), [&](const ByteRange& r) {
    return r.first > runs[0].first && r.first <= runs[0].last && r.last == runs[0].last;
  })) << LogDump();
}

TEST_F(StragglerTest, SourceBelowTheSpeedFloorIsDroppedAndTheCdnTakesOver) {
  UseManualClock();
  // 20 bytes per second of real time: the trickle keeps the idle time-out and the
  // too-slow rule (minimum 0) quiet, so only the speed floor can end it.
  Download(TrickleUrl("0.05"), "", target, kSize, Md5Of(content), "127.0.0.4", 0);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(RunUntil([&] { return faults.Requests().size() == 1; }, 10000));
  // A source that is merely starting keeps its 30 s.
  for (int i = 0; i < 30; ++i) {
    Pump(1000, true);
    Spin(80);
  }
  EXPECT_EQ(task->SourceCount(), 1u);
  EXPECT_FALSE(task->IsCdnSwitched());
  EXPECT_FALSE(LogContains("低于阈值"));
  Pump(1000, true);
  Pump(1000, true);
  EXPECT_TRUE(task->IsCdnSwitched()) << LogDump();
  EXPECT_EQ(LogCount("下载源全部失败，切换为第三方cdn下载源：127.0.0.4"), 1);
  for (int i = 0; i < 40 && !outcome.ended; ++i) {
    Pump(1000, true);
    Spin(100);
  }
  ASSERT_TRUE(outcome.ended) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  // The report tells why the source went.
  ASSERT_FALSE(uploader.records.empty());
  std::string report;
  for (const ProtoValue& line : uploader.records.back()["log"].at(1)["下载日志"].array())
    report += line.string() + "\n";
  EXPECT_NE(report.find("源：127.0.0.1失败,et:3,ec:3004"), std::string::npos) << report;
  for (const auto& r : faults.Requests()) {
    if (r.serverAddress != "127.0.0.1") {
      EXPECT_EQ(r.serverAddress, "127.0.0.4");
    }
  }
}

TEST_F(StragglerTest, RecordSavedDuringATakeOverDescribesWhatIsOnDisk) {
  StartServiceTimer();
  Download(TrickleUrl("0.05"), "127.0.0.2", target, kSize, Md5Of(content));
  ASSERT_TRUE(RunUntil([&] { return LogContains("接管慢速块") || LogContains("竞速块"); }, 20000)) << LogDump();
  queue().CancelDownloadFile("", target);
  ASSERT_FALSE(outcome.ended);

  CTaskMetaFile record;
  ASSERT_TRUE(record.LoadFile(target + ".lmdt.lmmt"));
  RangeList present{{0, kSize - 1}};
  for (const ProtoValue& r : record.content()["gl"].array()) {
    SubtractRange(present, static_cast<uint64_t>(r["start"].integer()), static_cast<uint64_t>(r["end"].integer()));
  }
  // Blocks 1 to 3 and the trickling source's head are there; every byte the record
  // calls present is the file's.
  EXPECT_FALSE(present.empty());
  const std::string partial = ReadFile(target + ".lmdt");
  ASSERT_EQ(partial.size(), kSize);
  for (const auto& p : present) {
    ASSERT_EQ(partial.compare(p.first, p.Length(), content, p.first, p.Length()), 0) << p.first;
  }

  Download(TrickleUrl("0.05"), "127.0.0.2", target, kSize, Md5Of(content));
  ASSERT_TRUE(RunUntilEnded(20000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
}

TEST_F(EngineTest, HealthySourcesOfEqualSpeedAreNotSplit) {
  testsupport::TempDir www("www");
  const std::string content = PatternBytes(0, 9 * 1024 * 1024);
  www.Write("f.bin", content);
  testsupport::NginxServer nginx;
  nginx.options.root = www.Path();
  nginx.options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  nginx.options.limitRateBytes = 1024 * 1024;
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  StartServiceTimer();
  const std::string target = dir.File("f.bin");
  Download(nginx.Url("/f.bin"), "127.0.0.2;127.0.0.3", target, content.size(), Md5Of(content));
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_EQ(LogCount("接管慢速块"), 0) << LogDump(400);
  EXPECT_EQ(LogCount("竞速块"), 0) << LogDump(400);
  Spin(200);
  // Whole blocks or runs of them, each byte asked for once: 9 MiB is 8 blocks.
  std::vector<std::string> ranges;
  for (const auto& r : nginx.Requests()) ranges.push_back(r.range);
  EXPECT_LE(ranges.size(), 8u);
  uint64_t asked = 0;
  for (const auto& r : ranges) {
    const ByteRange range = ParseRange(r);
    EXPECT_EQ(range.first % kHttpBlockSize, 0u) << r;
    asked += range.Length();
  }
  EXPECT_EQ(asked, content.size());
}

}  // namespace
