// The task's own files are its alone: links planted at their names are never followed,
// another engine holding them makes a task fail at once, sizes no file can have are
// refused before anything is created, and a damaged resume record never has bytes that
// are not on disk counted as present.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "downloader/BlockPlan.h"
#include "downloader/TaskFileLock.h"
#include "downloader/TaskMetaFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/RangeFaultServer.h"

namespace {

using namespace enginetest;
using testsupport::Md5Of;
using testsupport::PatternBytes;
using testsupport::RangeFaultServer;
using testsupport::ReadFile;
namespace fs = std::filesystem;

class TaskFileSafetyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;
    target = dir.File("f.bin");
  }
  std::string Url(uint64_t size, const std::string& query = "") const {
    return faults.Url("/f.bin?size=" + std::to_string(size) + query);
  }

  RangeFaultServer faults;
  std::string target;
};

TEST_F(TaskFileSafetyTest, LinksAtTheTaskFileNamesAreNeverFollowed) {
  StartServiceTimer();
  const uint64_t size = 500000;
  const std::string content = PatternBytes(0, size);
  const std::string key = Md5Of(content);
  // A record claiming every byte of a zero-filled data file: read through a link at the
  // record's name, it would make the zeros the download.
  CTaskMetaFile claimAll;
  claimAll.LoadFile(dir.File("claim-all"));
  ProtoValue& record = claimAll.content();
  record = ProtoValue(ProtoValue::TYPE_OBJECT);
  record["fs"] = static_cast<int64_t>(size);
  record["fh"] = key;
  record["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY);
  ASSERT_TRUE(claimAll.Save());
  const std::string claimBytes = ReadFile(dir.File("claim-all"));

  struct Case {
    const char* name;
    std::string link;
    std::string victimContent;
    bool zeroDataFile;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"data file", target + ".lmdt", std::string(1000, 'v'), false, false},
      {"record", target + ".lmdt.lmmt", claimBytes, true, true},
      {"record staging", target + ".lmdt.lmmt.mbk", std::string(1000, 'v'), false, true},
      {"lock file", target + ".lmdt.lock", std::string(1000, 'v'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    const std::string victim = dir.Write(std::string("victim-") + c.name, c.victimContent);
    if (c.zeroDataFile) dir.Write("f.bin.lmdt", std::string(size, '\0'));
    ASSERT_EQ(::symlink(victim.c_str(), c.link.c_str()), 0);
    Download(Url(size), "", target, size, key);
    ASSERT_TRUE(RunUntilEnded(30000)) << LogDump();
    if (c.succeeds) {
      EXPECT_EQ(outcome.et, 0);
      EXPECT_EQ(Md5Of(ReadFile(target)), key);
    } else {
      // Refused at once: nothing was asked of the server.
      EXPECT_EQ(outcome.et, 3);
      EXPECT_EQ(outcome.ec, 6);
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(ReadFile(victim), c.victimContent);
    fs::remove(target);
    fs::remove(c.link);
    fs::remove(target + ".lmdt");
  }
  Spin(200);
  EXPECT_EQ(faults.Requests().size(), 2u);  // one block for each case that succeeded
}

TEST_F(TaskFileSafetyTest, FilesHeldByAnotherEngineFailTheTaskAtOnce) {
  const uint64_t size = 500000;
  dir.Write("f.bin.lmdt", std::string(size, 'o'));
  const std::string otherRecord = dir.Write("f.bin.lmdt.lmmt", "the other engine's record");
  TaskFileLock other;
  ASSERT_EQ(other.Acquire(target + ".lmdt.lock"), TaskFileLock::Result::kHeld);
  Download(Url(size), "", target, size, "");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.et, 3);
  EXPECT_EQ(outcome.ec, 7);
  EXPECT_TRUE(LogContains("文件正被其他下载任务使用 " + target));
  EXPECT_EQ(ReadFile(target + ".lmdt"), std::string(size, 'o'));
  EXPECT_EQ(ReadFile(otherRecord), "the other engine's record");
  EXPECT_FALSE(fs::exists(target));
  Spin(100);
  EXPECT_TRUE(faults.Requests().empty());

  // Once the other engine lets go, the files are free (and the lock file is gone).
  other.Release();
  EXPECT_FALSE(fs::exists(target + ".lmdt.lock"));
  fs::remove(target + ".lmdt");
  outcome = {};
  StartServiceTimer();
  Download(Url(size), "", target, size, Md5Of(PatternBytes(0, size)));
  ASSERT_TRUE(RunUntilEnded(30000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(PatternBytes(0, size)));
  EXPECT_FALSE(fs::exists(target + ".lmdt.lock"));
}

TEST_F(TaskFileSafetyTest, SizesNoFileCanHaveEndTheTaskBeforeAnyFileIsMade) {
  const std::vector<uint64_t> sizes = {0, static_cast<uint64_t>(INT64_MAX) + 1, UINT64_MAX};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    outcome = {};
    Download(Url(1000), "", target, size, "");
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.et, 3);
    EXPECT_EQ(outcome.ec, 8);
    EXPECT_EQ(queue().FindTaskByPath(target), nullptr);
    EXPECT_FALSE(fs::exists(target + ".lmdt"));
    EXPECT_FALSE(fs::exists(target + ".lmdt.lock"));
  }
  Spin(100);
  EXPECT_TRUE(faults.Requests().empty());
}

TEST_F(TaskFileSafetyTest, FailedPresizingRemovesOnlyADataFileItCreated) {
  // Far beyond any disk here, within off_t and the file-size limit.
  const uint64_t size = uint64_t(1) << 60;
  Download(Url(1000), "", target, size, "");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.ec, 6);
  EXPECT_FALSE(fs::exists(target + ".lmdt"));

  // A data file of an earlier run (its record lost) keeps its bytes.
  outcome = {};
  dir.Write("f.bin.lmdt", std::string(1000, 'd'));
  Download(Url(1000), "", target, size, "");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.ec, 6);
  EXPECT_EQ(ReadFile(target + ".lmdt").substr(0, 1000), std::string(1000, 'd'));
}

// Every byte the record leaves out of its gaps must be on disk; `missing` are the
// ranges that are not.
bool ClaimsMissingBytes(const RangeList& gaps, const RangeList& missing, uint64_t size) {
  RangeList present{{0, size - 1}};
  for (const ByteRange& g : gaps) SubtractRange(present, g.first, g.last);
  for (const ByteRange& p : present) {
    for (const ByteRange& m : missing) {
      if (p.first <= m.last && m.first <= p.last) return true;
    }
  }
  return false;
}

TEST_F(TaskFileSafetyTest, DamagedRecordsNeverCountMissingBytesAsPresent) {
  StartServiceTimer();
  const uint64_t size = 3 * kHttpBlockSize;
  const std::string content = PatternBytes(0, size);
  const std::string key = Md5Of(content);
  // Three sources with a block each; the first request stays silent, so its block is
  // still missing when the download is stopped. The clock stands still: no speed is
  // measured and no faster source takes the silent block over.
  UseManualClock();
  const std::string url = Url(size, "&mode=silent&count=1");
  Download(url, "127.0.0.2;127.0.0.3", target, size, key);
  ASSERT_NE(queue().FindTaskByPath(target), nullptr);
  // Looked up on every poll: a task that ends meanwhile is freed by the engine's timer.
  const auto silentBlockLeft = [&] {
    const CDownloadTask* task = queue().FindTaskByPath(target);
    return task == nullptr || MissingUpTo(task->Gaps(), size - 1) == kHttpBlockSize;
  };
  ASSERT_TRUE(RunUntil(silentBlockLeft, 30000)) << LogDump();
  ASSERT_NE(queue().FindTaskByPath(target), nullptr) << LogDump();
  queue().CancelDownloadFile(url, target);
  const std::string record = ReadFile(target + ".lmdt.lmmt");
  const std::string data = ReadFile(target + ".lmdt");
  ASSERT_EQ(data.size(), size);

  CTaskMetaFile original;
  ASSERT_TRUE(original.LoadFile(target + ".lmdt.lmmt"));
  RangeList missing;
  for (const ProtoValue& g : original.content()["gl"].array()) {
    AddRange(missing, static_cast<uint64_t>(g["start"].integer()), static_cast<uint64_t>(g["end"].integer()));
  }
  // A faster source may already have begun on the silent block's rest.
  ASSERT_GT(MissingUpTo(missing, size - 1), 0u);
  ASSERT_LE(MissingUpTo(missing, size - 1), kHttpBlockSize);
  RangeList present{{0, size - 1}};
  for (const ByteRange& m : missing) SubtractRange(present, m.first, m.last);
  for (const ByteRange& p : present) ASSERT_EQ(data.compare(p.first, p.Length(), content, p.first, p.Length()), 0);

  std::vector<std::pair<std::string, std::string>> mutations;
  for (size_t i = 0; i < record.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string m = record;
      m[i] = static_cast<char>(m[i] ^ (1 << bit));
      mutations.emplace_back("flip byte " + std::to_string(i) + " bit " + std::to_string(bit), m);
    }
    for (size_t run : {1u, 8u}) {
      if (i + run > record.size()) continue;
      std::string m = record;
      std::fill(m.begin() + static_cast<std::ptrdiff_t>(i), m.begin() + static_cast<std::ptrdiff_t>(i + run), '\0');
      if (m != record) mutations.emplace_back("zero " + std::to_string(run) + " at " + std::to_string(i), m);
    }
  }
  int loaded = 0;
  std::vector<std::string> wrong;
  for (const auto& [name, bytes] : mutations) {
    dir.Write("f.bin.lmdt.lmmt", bytes);
    CDownloadTask replay(queue().Environment(), url, "", "", 0, target, key, size, "");
    if (replay.LoadMeta()) {
      ++loaded;
      if (ClaimsMissingBytes(replay.Gaps(), missing, size)) wrong.push_back(name);
    }
    queue().ReleaseLog(replay.GetLog().get());
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << mutations.size() << " damaged records (" << loaded
                             << " accepted) count missing bytes as present, first: " << wrong.front();
}

}  // namespace
