// The engine against real nginx on three loopback addresses: block hand-out over the
// domain and pinned IP sources, cancel and exact resume, the resume record, and the
// start-up decisions (found complete, foreign or broken records, duplicate tasks).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/util/FileUtils.h"
#include "downloader/BlockPlan.h"
#include "downloader/TaskMetaFile.h"
#include "downloader/peer/HttpDownloadPeer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordFile.h"

namespace {

using namespace enginetest;
using testsupport::Md5Of;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;
namespace fs = std::filesystem;

// The range of a "bytes=a-b" header; nothing for any other text.
std::optional<ByteRange> RequestedRange(const std::string& header) {
  const auto eq = header.find('=');
  const auto dash = header.find('-');
  if (eq == std::string::npos || dash == std::string::npos) return std::nullopt;
  return ByteRange{std::stoull(header.substr(eq + 1, dash - eq - 1)), std::stoull(header.substr(dash + 1))};
}

uint64_t RangeLength(const std::string& header) {
  const std::optional<ByteRange> r = RequestedRange(header);
  return r ? r->Length() : 0;
}

class MultiSourceTest : public EngineTest {
 protected:
  void ServeFile(size_t size, uint64_t limitRate = 0) {
    content = PatternBytes(0, size);
    www.Write("f.bin", content);
    nginx.options.root = www.Path();
    nginx.options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    nginx.options.limitRateBytes = limitRate;
    std::string error;
    ASSERT_TRUE(nginx.Start(error)) << error;
    url = nginx.Url("/f.bin");
    key = Md5Of(content);
    target = dir.File("pkg/f.bin");
    fs::create_directories(dir.File("pkg"));
  }

  testsupport::TempDir www{"www"};
  NginxServer nginx;
  std::string content, url, key, target;
};

TEST_F(MultiSourceTest, ThreeSourcesFetchTheFirstThreeBlocks) {
  ServeFile(3000000);
  StartServiceTimer();
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->SourceCount(), 3u);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  EXPECT_EQ(outcome.md5, key);
  EXPECT_FALSE(fs::exists(target + ".lmdt"));
  EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));

  ASSERT_TRUE(nginx.WaitForRequests(3));
  std::map<std::string, std::string> rangeToAddress;
  for (const auto& r : nginx.Requests()) rangeToAddress[r.range] = r.serverAddress;
  ASSERT_EQ(rangeToAddress.size(), 3u) << LogDump();
  EXPECT_EQ(rangeToAddress["bytes=0-1310719"], "127.0.0.1");  // the domain source starts first
  std::set<std::string> addresses;
  for (const char* range : {"bytes=0-1310719", "bytes=1310720-2621439", "bytes=2621440-2999999"}) {
    ASSERT_TRUE(rangeToAddress.count(range)) << range;
    addresses.insert(rangeToAddress[range]);
  }
  EXPECT_EQ(addresses, (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

  ASSERT_EQ(uploader.records.size(), 1u);
  const ProtoValue& info = uploader.records[0];
  EXPECT_EQ(info["size"].integer(), 3000000);
  EXPECT_EQ(info["status"].integer(), 1);
  EXPECT_EQ(info["file_name"].string(), "f.bin");
  EXPECT_EQ(info["log"].size(), 3u);
  EXPECT_EQ(info["log"].at(0)["下载源速度分析"].size(), 3u);
}

TEST_F(MultiSourceTest, ThreeAddressesGiveTwoPinnedSources) {
  ServeFile(5000000);
  StartServiceTimer();
  Download(url, "127.0.0.3;127.0.0.2;127.0.0.2", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->SourceCount(), 3u);
  EXPECT_EQ(task->GetLog()->lines.size(), 4u);  // start, domain, two IP sources
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
}

TEST_F(MultiSourceTest, EmptyAddressListGivesOnlyTheDomainSource) {
  ServeFile(3000000);
  StartServiceTimer();
  Download(url, "", target, content.size(), key);
  ASSERT_NE(queue().FindTaskByPath(target), nullptr);
  EXPECT_EQ(queue().FindTaskByPath(target)->SourceCount(), 1u);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  // One request per block, or fewer once runs of blocks are asked for: wait until nginx
  // has logged the whole file.
  ASSERT_TRUE(RunUntil([&] {
    uint64_t sent = 0;
    for (const auto& r : nginx.Requests()) sent += r.bodyBytes;
    return sent >= content.size();
  }));
  for (const auto& r : nginx.Requests()) EXPECT_EQ(r.serverAddress, "127.0.0.1");
}

TEST_F(MultiSourceTest, OneByteLastBlockIsAskedForAsARange) {
  ServeFile(kHttpBlockSize + 1);
  StartServiceTimer();
  Download(url, "", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  ASSERT_TRUE(nginx.WaitForRequests(2));
  std::set<std::string> ranges;
  for (const auto& r : nginx.Requests()) ranges.insert(r.range);
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1310719", "bytes=1310720-1310720"}));
}

TEST_F(MultiSourceTest, CancelThenResumeFetchesOnlyWhatIsMissing) {
  ServeFile(12 * 1024 * 1024, 1024 * 1024);
  StartServiceTimer();
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  // Progress arrives once per second while the task runs.
  ASSERT_TRUE(RunUntil([&] { return outcome.progressCalls >= 2 && task->GetCompletedSize() > 2 * 1024 * 1024; }));
  EXPECT_EQ(outcome.total, content.size());
  EXPECT_LE(outcome.completed, task->GetCompletedSize());
  queue().CancelDownloadFile(url, target);
  EXPECT_EQ(queue().FindTaskByPath(target), nullptr);
  EXPECT_FALSE(outcome.ended);  // no callback for a cancel
  ASSERT_TRUE(fs::exists(target + ".lmdt"));

  CTaskMetaFile record;
  ASSERT_TRUE(record.LoadFile(target + ".lmdt.lmmt"));
  const ProtoValue& c = record.content();
  // Keys and kinds of the record.
  EXPECT_EQ(c["fs"].integer(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(c["fh"].string(), key);
  EXPECT_EQ(c["ps"].type(), ProtoValue::TYPE_INTEGER);
  EXPECT_EQ(c["ct"].type(), ProtoValue::TYPE_INTEGER);
  EXPECT_EQ(c["ft"].type(), ProtoValue::TYPE_INTEGER);
  EXPECT_GT(c["ft"].integer(), 1600000000);
  EXPECT_EQ(c["log"].type(), ProtoValue::TYPE_OBJECT);
  EXPECT_GE(c["log"]["tl"].size(), 4u);
  EXPECT_FALSE(c.contains("is_cdn"));
  ASSERT_EQ(c["gl"].type(), ProtoValue::TYPE_ARRAY);
  uint64_t missing = 0;
  for (const ProtoValue& r : c["gl"].array()) {
    ASSERT_EQ(r.size(), 2u);
    missing += static_cast<uint64_t>(r["end"].integer() - r["start"].integer() + 1);
  }
  EXPECT_GT(missing, 0u);
  EXPECT_LT(missing, content.size() - 2 * 1024 * 1024 + 1);
  // The record's "present" bytes are really on disk.
  const std::string partial = ReadFile(target + ".lmdt");
  ASSERT_EQ(partial.size(), content.size());
  RangeList gaps;
  for (const ProtoValue& r : c["gl"].array()) {
    AddRange(gaps, static_cast<uint64_t>(r["start"].integer()), static_cast<uint64_t>(r["end"].integer()));
  }
  RangeList present{{0, content.size() - 1}};
  for (const auto& g : gaps) SubtractRange(present, g.first, g.last);
  for (const auto& p : present) {
    ASSERT_EQ(partial.compare(p.first, p.Length(), content, p.first, p.Length()), 0) << p.first;
  }

  // Each request the sources began reaches nginx's log when nginx sees the cancel; one
  // cancelled before it was sent never does.
  nginx.WaitForRequests(static_cast<size_t>(LogCount("CHttpDownloadFile::Start() url:")), 2000);
  const size_t before = nginx.Requests().size();
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  // Hashed while downloading: the resumed part was read back from the data file.
  EXPECT_EQ(outcome.md5, key);
  // A slow block's rest taken over by a faster source is asked twice; what matters is
  // that the bytes asked for after the resume are exactly the missing ones.
  RangeList asked;
  const auto askedAfterResume = [&] {
    const auto requests = nginx.Requests();
    asked.clear();
    for (size_t i = before; i < requests.size(); ++i) {
      const std::optional<ByteRange> r = RequestedRange(requests[i].range);
      if (r) AddRange(asked, r->first, r->last);
    }
    return MissingUpTo(asked, content.size() - 1) >= missing;
  };
  RunUntil(askedAfterResume, 5000);
  const auto requests = nginx.Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    ASSERT_TRUE(RequestedRange(requests[i].range).has_value()) << requests[i].range;
  }
  EXPECT_EQ(MissingUpTo(asked, content.size() - 1), missing);
  for (const auto& g : gaps) SubtractRange(asked, g.first, g.last);
  EXPECT_TRUE(asked.empty()) << "asked for bytes the record had";
}

TEST_F(MultiSourceTest, ASourceAsksForARunOfBlocksAndBooksEachBlockAsItLands) {
  const uint64_t block = kHttpBlockSize;
  ServeFile(12 * 1024 * 1024, 4 * 1024 * 1024);
  StartServiceTimer();
  Download(url, "", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  // Once the source's speed is known, one request covers several blocks...
  uint64_t runFirst = 0, runLast = 0;
  ASSERT_TRUE(RunUntil([&] {
    if (outcome.ended || task->Blocks().size() != 1) return outcome.ended;
    const BlockRecord& b = *task->Blocks().front();
    runFirst = b.first;
    runLast = b.last;
    return b.Length() >= 3 * block;
  })) << LogDump();
  ASSERT_FALSE(outcome.ended);
  // ...and its blocks leave the gap list one by one as they are written, while the
  // request still runs.
  ASSERT_TRUE(RunUntil([&] {
    if (outcome.ended || task->Blocks().size() != 1) return outcome.ended;
    const BlockRecord& b = *task->Blocks().front();
    return b.last == runLast && b.first >= runFirst + block;
  })) << LogDump();
  ASSERT_FALSE(outcome.ended);
  const BlockRecord& running = *task->Blocks().front();
  EXPECT_EQ((running.first - runFirst) % block, 0u);
  EXPECT_EQ(BookedPrefixEnd(task->Gaps(), content.size()), running.first);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  EXPECT_EQ(outcome.md5, key);
  ASSERT_TRUE(nginx.WaitForRequests(2));
  const auto requests = nginx.Requests();
  // Ten blocks in fewer requests, on one kept-alive connection.
  EXPECT_LT(requests.size(), 10u);
  uint64_t longest = 0;
  for (const auto& r : requests) {
    const std::optional<ByteRange> range = RequestedRange(r.range);
    ASSERT_TRUE(range.has_value()) << r.range;
    longest = std::max(longest, range->Length());
    EXPECT_EQ(r.connection, requests.front().connection);
  }
  EXPECT_GE(longest, 3 * block);
}

// Without a hash to follow, each source's first request reaches on to where the next
// source's part begins, and its run is extended as the bytes land: three sources at
// 4 MiB/s fetch 24 MiB with about one request each, where runs of a few seconds would
// need two or three each, every one a round trip with the link idle.
TEST_F(MultiSourceTest, WithoutAHashEachSourceFetchesItsPartWithAboutOneRequest) {
  const uint64_t block = kHttpBlockSize;
  ServeFile(24 * 1024 * 1024, 4 * 1024 * 1024);
  StartServiceTimer();
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), "");
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  ASSERT_TRUE(nginx.WaitForRequests(3));
  const auto requests = nginx.Requests();
  std::map<std::string, int> perAddress;
  for (const auto& r : requests) ++perAddress[r.serverAddress];
  EXPECT_EQ(perAddress.size(), 3u);
  // A source that ends first may still join another's part once.
  EXPECT_LE(requests.size(), 5u) << LogDump();
  uint64_t first = UINT64_MAX;
  for (const auto& r : requests) {
    const std::optional<ByteRange> range = RequestedRange(r.range);
    ASSERT_TRUE(range.has_value()) << r.range;
    if (range->first == 0) first = range->Length();
  }
  EXPECT_GT(first, 4 * block) << "the first request reaches past its first run";
}

TEST_F(MultiSourceTest, SecondDownloadOfTheSamePathKeepsTheRunningTask) {
  ServeFile(8 * 1024 * 1024, 2 * 1024 * 1024);
  StartServiceTimer();
  Download(url, "", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  const size_t tasks = queue().TaskCount();
  Download(url, "127.0.0.2", target, content.size(), key);
  EXPECT_EQ(queue().TaskCount(), tasks);
  EXPECT_EQ(queue().FindTaskByPath(target), task);
  EXPECT_TRUE(LogContains("下载任务已存在"));
  // A path differing only in letter case is another path.
  queue().CancelDownloadFile(url, dir.File("PKG/f.bin"));
  EXPECT_TRUE(LogContains("CancelDownloadFile 未找到对应task"));
  EXPECT_EQ(queue().FindTaskByPath(target), task);
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
}

TEST_F(MultiSourceTest, CancelFindsTheTaskWhateverFormItsPathIsTypedIn) {
  ServeFile(8 * 1024 * 1024, 1024 * 1024);
  StartServiceTimer();
  // An install folder typed with a trailing "/" gives "//" before the file name.
  const std::vector<std::string> typed = {dir.File("pkg/") + "/f.bin", dir.File("pkg//f.bin"), target + "/",
                                          dir.Path() + "//pkg///f.bin/"};
  for (const std::string& path : typed) {
    Download(url, "", target, content.size(), key);
    ASSERT_NE(queue().FindTaskByPath(target), nullptr) << path;
    queue().CancelDownloadFile(url, path);
    EXPECT_EQ(queue().FindTaskByPath(target), nullptr) << path;
  }
  EXPECT_FALSE(LogContains("CancelDownloadFile 未找到对应task"));
  EXPECT_FALSE(outcome.ended);
}

TEST_F(MultiSourceTest, CompleteTargetWithRightMd5IsKeptWithoutAnyRequest) {
  ServeFile(3000000);
  StartServiceTimer();
  std::filesystem::copy_file(www.File("f.bin"), target);
  Download(url, "127.0.0.2", target, content.size(), key);
  // The target is read on the hashing thread: the caller's loop keeps running meanwhile.
  EXPECT_FALSE(outcome.ended);
  // A source added meanwhile (a caller's extra address) asks for nothing either.
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  task->AddHttpSource(url, "127.0.0.3");
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  EXPECT_EQ(outcome.md5, key);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  EXPECT_TRUE(uploader.records.empty());
  EXPECT_TRUE(LogContains("最终文件大小等于预期大小，认为已经完成"));
  EXPECT_EQ(queue().FindTaskByPath(target), nullptr);  // no source left to send anything
  EXPECT_TRUE(nginx.Requests().empty());
  EXPECT_FALSE(fs::exists(target + ".lmdt"));
  EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
}

TEST_F(MultiSourceTest, CompleteSizeWithWrongMd5IsDownloadedAgain) {
  ServeFile(3000000);
  StartServiceTimer();
  std::string damaged = content;
  damaged[1234567] ^= 0x5a;
  {
    std::ofstream out(target, std::ios::binary);
    out << damaged;
  }
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  EXPECT_TRUE(LogContains("MD5不一致，重新下载"));
  EXPECT_EQ(uploader.records.size(), 1u);
}

// A record written by hand for the test: `gaps` missing, every other byte present, saved
// beside the data file as it is now (when there is one).
void WriteRecord(const std::string& target, int64_t size, const std::string& key,
                 const std::vector<std::pair<int64_t, int64_t>>& gaps) {
  CTaskMetaFile meta;
  meta.LoadFile(target + ".lmdt.lmmt");
  ProtoValue& c = meta.content();
  c = ProtoValue(ProtoValue::TYPE_OBJECT);
  int64_t fileTime = 0;
  if (GetFileModifiedTime(target + ".lmdt", fileTime)) c["ft"] = fileTime;
  c["fs"] = size;
  c["fh"] = key;
  c["ct"] = static_cast<int64_t>(5000);
  c["log"] = ProtoValue(ProtoValue::TYPE_OBJECT);
  c["log"]["tl"].append("[earlier] [任务状态] 开始下载:x");
  for (const auto& [s, e] : gaps) {
    ProtoValue r(ProtoValue::TYPE_OBJECT);
    r["start"] = s;
    r["end"] = e;
    c["gl"].append(r);
  }
  ASSERT_TRUE(meta.Save());
}

TEST_F(MultiSourceTest, OverlappingRecordRangesMergeAndOnlyGapsAreFetched) {
  ServeFile(3000000);
  StartServiceTimer();
  // The data file holds the right bytes outside the gaps and zeros inside them.
  std::string partial = content;
  auto zero = [&](size_t s, size_t e) { std::fill(partial.begin() + s, partial.begin() + e + 1, '\0'); };
  zero(0, 1999999);
  zero(2500000, 2999999);
  {
    std::ofstream out(target + ".lmdt", std::ios::binary);
    out << partial;
  }
  WriteRecord(target, 3000000, key, {{0, 999999}, {500000, 1999999}, {2500000, 2999999}, {2600000, 2700000}});
  Download(url, "", target, content.size(), key);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  uint64_t fetched = 0;
  RunUntil(
      [&] {
        fetched = 0;
        for (const auto& r : nginx.Requests()) fetched += RangeLength(r.range);
        return fetched >= 2000000u + 500000u;
      },
      5000);
  EXPECT_EQ(fetched, 2000000u + 500000u);
  ASSERT_EQ(uploader.records.size(), 1u);
  // The earlier run's log lines stay out of this attempt's report: reports and records do
  // not grow with every retry.
  bool restored = false;
  for (const ProtoValue& line : uploader.records[0]["log"].at(1)["下载日志"].array()) {
    restored |= line.string() == "[earlier] [任务状态] 开始下载:x";
  }
  EXPECT_FALSE(restored);
  EXPECT_GE(uploader.records[0]["time_comsuming"].integer(), 5);
}

TEST_F(MultiSourceTest, RecordOfAnotherPackageMeansAFreshStart) {
  ServeFile(3000000);
  StartServiceTimer();
  {
    std::ofstream out(target + ".lmdt", std::ios::binary);
    out << std::string(3000000, 'z');  // another package's bytes
  }
  WriteRecord(target, 3000000, "ffffffffffffffffffffffffffffffff", {{0, 99}});
  Download(url, "127.0.0.2", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_TRUE(LogContains("断点信息属于其他文件"));
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
}

TEST_F(MultiSourceTest, BrokenRecordsMeanAFreshStart) {
  ServeFile(1000000);
  StartServiceTimer();
  struct Case {
    const char* name;
    std::function<void(ProtoValue&)> spoil;
  };
  const std::vector<Case> cases = {
      {"string under fs", [](ProtoValue& c) { c["fs"] = "1000000"; }},
      {"integer under fh", [](ProtoValue& c) { c["fh"] = static_cast<int64_t>(1); }},
      {"gl is a map", [](ProtoValue& c) { c["gl"]["start"] = static_cast<int64_t>(0); }},
      {"gl element without kinds", [](ProtoValue& c) { c["gl"].append("x"); }},
      {"reversed range",
       [](ProtoValue& c) {
         ProtoValue r(ProtoValue::TYPE_OBJECT);
         r["start"] = static_cast<int64_t>(10);
         r["end"] = static_cast<int64_t>(5);
         c["gl"].append(r);
       }},
      {"range past the end",
       [](ProtoValue& c) {
         ProtoValue r(ProtoValue::TYPE_OBJECT);
         r["start"] = static_cast<int64_t>(0);
         r["end"] = static_cast<int64_t>(5000000);
         c["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY);
         c["gl"].append(r);
       }},
      {"log lines of the wrong kind", [](ProtoValue& c) { c["log"]["tl"].append(static_cast<int64_t>(1)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    outcome = {};
    uploader.records.clear();
    fs::remove(target);
    {
      std::ofstream out(target + ".lmdt", std::ios::binary);
      out << std::string(1000000, 'z');
    }
    WriteRecord(target, 1000000, key, {});  // would claim "complete"
    CTaskMetaFile meta;
    ASSERT_TRUE(meta.LoadFile(target + ".lmdt.lmmt"));
    k.spoil(meta.content());
    ASSERT_TRUE(meta.Save());
    Download(url, "", target, content.size(), key);
    ASSERT_TRUE(RunUntilEnded()) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), key);
  }
}

TEST_F(MultiSourceTest, RecordWithoutDataFileIsIgnored) {
  ServeFile(3000000);
  StartServiceTimer();
  WriteRecord(target, 3000000, key, {});  // "complete", but there is no data file
  Download(url, "", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
}

// A record speaks for the data file it was saved beside: a data file changed after the
// record (another time) or a record that cannot vouch for itself (no check key) never
// has its bytes taken as downloaded. An old record with gaps still resumes.
TEST_F(MultiSourceTest, RecordThatDoesNotDescribeTheDataFileMeansAFreshStart) {
  ServeFile(3000000);
  StartServiceTimer();
  const std::string dataFile = target + ".lmdt";
  enum class Gaps { kFirstMillion, kEmptyList, kNoList };
  constexpr int64_t kNoTime = INT64_MIN;
  struct Case {
    const char* name;
    char wrongByte;     // fills the data file outside the gap; 0 with the right bytes there
    int64_t timeShift;  // "ft" less the data file's time; kNoTime: no "ft" at all
    bool checked;       // saved with its check key
    Gaps gaps;
    bool resumes;  // only the gap is fetched
  };
  const std::vector<Case> cases = {
      {"data file written an hour after the record", 'z', -3600, true, Gaps::kFirstMillion, false},
      {"data file an hour older than the record", 'z', 3600, true, Gaps::kFirstMillion, false},
      {"record without a file time", 'z', kNoTime, true, Gaps::kFirstMillion, false},
      {"old record without gaps over a zeroed file", '\0', 0, false, Gaps::kNoList, false},
      {"old record with an empty gap list over a zeroed file", '\0', 0, false, Gaps::kEmptyList, false},
      {"old record with a gap", 0, 0, false, Gaps::kFirstMillion, true},
      {"record of this data file", 0, 0, true, Gaps::kFirstMillion, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    fs::remove(target);
    std::string bytes = c.resumes ? content : std::string(content.size(), c.wrongByte);
    std::fill(bytes.begin(), bytes.begin() + 1000000, '\0');
    testsupport::WriteFile(dataFile, bytes);
    int64_t fileTime = 0;
    ASSERT_TRUE(GetFileModifiedTime(dataFile, fileTime));
    ProtoValue record(ProtoValue::TYPE_OBJECT);
    if (c.timeShift != kNoTime) record["ft"] = fileTime + c.timeShift;
    record["fs"] = static_cast<int64_t>(content.size());
    record["fh"] = key;
    if (c.gaps == Gaps::kFirstMillion) {
      ProtoValue gap(ProtoValue::TYPE_OBJECT);
      gap["start"] = static_cast<int64_t>(0);
      gap["end"] = static_cast<int64_t>(999999);
      record["gl"].append(gap);
    } else if (c.gaps == Gaps::kEmptyList) {
      record["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY);
    }
    ASSERT_TRUE(testsupport::SaveRecord(target + ".lmdt.lmmt", record, c.checked));
    const size_t before = nginx.Requests().size();
    Download(url, "", target, content.size(), key);
    ASSERT_TRUE(RunUntilEnded()) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), key);
    uint64_t fetched = 0;
    RunUntil(
        [&] {
          fetched = 0;
          const auto requests = nginx.Requests();
          for (size_t i = before; i < requests.size(); ++i) fetched += RangeLength(requests[i].range);
          return fetched >= (c.resumes ? 1000000u : content.size());
        },
        5000);
    EXPECT_EQ(fetched, c.resumes ? 1000000u : content.size());
  }
}

// A download interrupted, then asked for again from another URL that serves a file of
// the same size (no MD5 names the bytes): the record was made for the other file, and
// the new one starts over instead of being completed over its bytes.
TEST_F(MultiSourceTest, ARecordMadeForAnotherUrlIsNotResumed) {
  ServeFile(6 * 1024 * 1024, 1024 * 1024);
  std::string second = content;
  for (char& b : second) b = static_cast<char>(b ^ 0x5a);
  www.Write("g.bin", second);
  StartServiceTimer();
  Download(url, "127.0.0.2;127.0.0.3", target, content.size(), "");
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(RunUntil([&] { return task->GetCompletedSize() > 1024 * 1024; }));
  queue().CancelDownloadFile(url, target);
  ASSERT_TRUE(fs::exists(target + ".lmdt.lmmt"));

  Download(nginx.Url("/g.bin"), "127.0.0.2;127.0.0.3", target, second.size(), "");
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_TRUE(ReadFile(target) == second) << "a mix of two files";
  EXPECT_TRUE(outcome.Told("made for another URL")) << LogDump();
}

// A data file replaced by another one of the same size and time since the record was
// saved (within the time the record allows for bytes still landing) is not the file the
// record speaks for: its device and inode tell, and the download starts over. The data
// file the engine left itself resumes.
TEST_F(MultiSourceTest, ADataFileReplacedSinceTheRecordIsNotResumed) {
  ServeFile(6 * 1024 * 1024, 1024 * 1024);
  StartServiceTimer();
  const std::string dataFile = target + ".lmdt";
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "left as it was");
    outcome = {};
    fs::remove(target);
    Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
    CDownloadTask* task = queue().FindTaskByPath(target);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(RunUntil([&] { return task->GetCompletedSize() > 1024 * 1024; }));
    queue().CancelDownloadFile(url, target);
    CTaskMetaFile record;
    ASSERT_TRUE(record.LoadFile(target + ".lmdt.lmmt"));
    const uint64_t onDisk = RecordedBytes(record.content());
    if (replaced) {
      // Another file of the same size, with the time the record names.
      testsupport::WriteFile(dataFile + ".new", std::string(content.size(), 'z'));
      const timespec times[2] = {{record.content()["ft"].integer(), 0}, {record.content()["ft"].integer(), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dataFile + ".new").c_str(), times, 0), 0);
      fs::rename(dataFile + ".new", dataFile);
    }
    nginx.WaitForRequests(static_cast<size_t>(LogCount("CHttpDownloadFile::Start() url:")), 2000);
    const size_t before = nginx.Requests().size();
    Download(url, "127.0.0.2;127.0.0.3", target, content.size(), key);
    ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), key) << "resumed over another file's bytes";
    EXPECT_EQ(outcome.Told("data file was replaced"), replaced) << LogDump();
    uint64_t fetched = 0;
    const uint64_t expected = replaced ? content.size() : content.size() - onDisk;
    RunUntil(
        [&] {
          fetched = 0;
          const auto requests = nginx.Requests();
          for (size_t i = before; i < requests.size(); ++i) fetched += RangeLength(requests[i].range);
          return fetched >= expected;
        },
        5000);
    // A slow run's rest may be asked twice; a resume never asks for everything.
    if (replaced) {
      EXPECT_GE(fetched, content.size());
    } else {
      EXPECT_LT(fetched, content.size());
    }
  }
}

TEST_F(MultiSourceTest, RecordWithNoGapsFinishesAtOnce) {
  ServeFile(3000000);
  {
    std::ofstream out(target + ".lmdt", std::ios::binary);
    out << content;
  }
  WriteRecord(target, 3000000, key, {});
  Download(url, "", target, content.size(), key);
  ASSERT_TRUE(RunUntilEnded()) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.md5, key);
  EXPECT_EQ(Md5Of(ReadFile(target)), key);
  EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
  EXPECT_TRUE(LogContains("任务完成，无需开始下载"));
}

}  // namespace

namespace {

using enginetest::EngineTest;

TEST_F(EngineTest, StartEngineTwiceKeepsOneStackAndOneTimer) {
  CCurlWorkshop* workshop = queue().GetWorkshop();
  CHttpMgr* manager = queue().GetHttpMgr();
  const int timer = DownloadEventCenter::Instance().GetTimerId();
  ASSERT_NE(workshop, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(queue().StartEngine());
  EXPECT_EQ(queue().GetWorkshop(), workshop);
  EXPECT_EQ(queue().GetHttpMgr(), manager);
  EXPECT_EQ(DownloadEventCenter::Instance().GetTimerId(), timer);
  EXPECT_TRUE(DownloadEventCenter::Instance().HasListener(&queue()));
}

TEST_F(EngineTest, EventOfASourceWithoutTaskIsLoggedAndDropped) {
  CHttpDownloadPeer stray(queue().GetWorkshop(), manager(), "http://127.0.0.1:1/x", dir.File("x.lmdt"), false, "");
  stray.SetTaskKey("no-such-task");
  ProtoValue payload(ProtoValue::TYPE_OBJECT);
  payload["peer"] = static_cast<int64_t>(reinterpret_cast<intptr_t>(static_cast<CDownloadPeer*>(&stray)));
  payload["task_key"] = stray.TaskKey();  // as every source's events carry it
  DownloadEventCenter::Instance().Broadcast(kEventRangeCompleted, 0, 0, payload);
  EXPECT_TRUE(LogContains("未找到对应peer no-such-task"));
}

}  // namespace
