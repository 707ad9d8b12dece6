// Blocks checked on the checker's own thread, verdicts delivered on the main thread in
// the order the checks were queued: a damaged block is named with what it hashed to, a
// file shorter than the list is a read failure, and nothing arrives after a stop. A list
// written by lmxq-publish passes every block of its package.
#include "downloader/BlockChecker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::Sha256Of;
using testsupport::TempDir;

// Must equal the block size in the lists built below, because the tests damage and cut the file at
// offsets counted in it.
constexpr uint64_t kBlock = 1310720;

// The digests come from the bytes passed in, not from a file, so a test can put different bytes on
// disk and know which block must fail.
std::shared_ptr<CBlockList> ListOf(const std::string& bytes) {
  auto list = std::make_shared<CBlockList>();
  std::string error;
  EXPECT_TRUE(list->Parse(testsupport::BlockListOf(bytes), error)) << error;
  return list;
}

class BlockCheckerTest : public testing::Test {
 protected:
  void SetUp() override { InitMainThreadTasks(); }
  void TearDown() override {
    // Stop goes first, so no verdict is still on its way when the main-thread tasks shut down or
    // when the fixture that the callback points to is destroyed.
    checker.Stop();
    ShutdownMainThreadTasks();
  }

  // The vector has no lock because verdicts are expected on the main thread only. The flag checks
  // just that: one call from another thread turns it false for the rest of the test.
  CBlockChecker::VerdictCallback Record() {
    return [this](const BlockVerdict& v) {
      verdicts.push_back(v);
      onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    };
  }
  // Counts all verdicts since the test began, not new ones: after three have arrived, waiting for
  // 4 means waiting for one more.
  bool WaitForVerdicts(size_t n) {
    return platform::RunMessageLoopUntil([&] { return verdicts.size() >= n; }, 20000);
  }

  TempDir dir{"blockcheck"};
  CBlockChecker checker;
  std::vector<BlockVerdict> verdicts;
  const std::thread::id mainThread = std::this_thread::get_id();
  bool onMainThread = true;
};

TEST_F(BlockCheckerTest, NamesTheDamagedBlockAndPassesTheOthers) {
  // Three blocks, the last one 1000 bytes long.
  const std::string good = PatternBytes(0, 2 * kBlock + 1000);
  std::string damaged = good;
  // Flipping one bit is sure to change the byte, which is the 18th of block 1.
  damaged[kBlock + 17] = static_cast<char>(damaged[kBlock + 17] ^ 0x20);
  const std::string path = dir.Write("pkg.lmdt", damaged);
  ASSERT_TRUE(checker.Start(path, ListOf(good), Record()));
  // Queued from last to first, so the expected order below can only come from the queue and not
  // from the offsets. The tag is a caller's number that comes back with the verdict.
  for (uint32_t block : {2u, 1u, 0u}) ASSERT_TRUE(checker.Check(block, 100 + block));
  EXPECT_FALSE(checker.Check(3, 0)) << "not a block of the list";
  // Verdicts come through the main thread's loop, never inside Check.
  EXPECT_TRUE(verdicts.empty());
  // A check stays outstanding until its verdict is delivered here, even if the hashing is already
  // done, so the count is still 3 before the loop runs.
  EXPECT_EQ(checker.Outstanding(), 3u);

  ASSERT_TRUE(WaitForVerdicts(3));
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(checker.Outstanding(), 0u);
  const struct {
    uint32_t block;
    bool matches;
    std::string digest;
  } expected[] = {
      {2, true, Sha256Of(good.substr(2 * kBlock))},
      {1, false, Sha256Of(damaged.substr(kBlock, kBlock))},
      {0, true, Sha256Of(good.substr(0, kBlock))},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(verdicts[i].block, expected[i].block);
    EXPECT_EQ(verdicts[i].tag, 100u + expected[i].block);
    EXPECT_TRUE(verdicts[i].read);
    EXPECT_EQ(verdicts[i].matches, expected[i].matches);
    // The digest is that of the bytes found on disk, so for block 1 it is the hash of the damaged
    // data and not the one in the list.
    EXPECT_EQ(verdicts[i].digest, expected[i].digest);
  }

  // The block fetched again: the same checker passes it now.
  testsupport::WriteFile(path, good);
  // No new Start is needed: the bytes are read when the check runs.
  ASSERT_TRUE(checker.Check(1, 7));
  ASSERT_TRUE(WaitForVerdicts(4));
  EXPECT_TRUE(verdicts[3].matches);
}

TEST_F(BlockCheckerTest, AFileShorterThanTheListIsAReadFailure) {
  const std::string bytes = PatternBytes(0, kBlock + 500);
  // One byte is missing from the end: the list gives block 1 a length of 500, but only 499 are
  // there. Block 0 is complete and must still pass.
  const std::string path = dir.Write("short.lmdt", bytes.substr(0, kBlock + 499));
  ASSERT_TRUE(checker.Start(path, ListOf(bytes), Record()));
  ASSERT_TRUE(checker.Check(0));
  ASSERT_TRUE(checker.Check(1));
  ASSERT_TRUE(WaitForVerdicts(2));
  EXPECT_TRUE(verdicts[0].read && verdicts[0].matches);
  // A false read tells a block that could not be read in full from one that was read and found
  // damaged.
  EXPECT_FALSE(verdicts[1].read);
  EXPECT_FALSE(verdicts[1].matches);
  EXPECT_EQ(verdicts[1].digest, "");
}

TEST_F(BlockCheckerTest, NothingArrivesAfterStop) {
  const std::string bytes = PatternBytes(0, 3 * kBlock);
  const std::string path = dir.Write("pkg.lmdt", bytes);
  ASSERT_TRUE(checker.Start(path, ListOf(bytes), Record()));
  // A verdict already handed to the main thread but not yet run there.
  const uint64_t wakeUps = MainThreadWakeUpsPosted();
  ASSERT_TRUE(checker.Check(0));
  // Watches the counter without running the message loop, since running it would deliver the very
  // verdict that has to stay undelivered until Stop.
  for (int i = 0; i < 20000 && MainThreadWakeUpsPosted() == wakeUps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(MainThreadWakeUpsPosted(), wakeUps);
  // And many still queued.
  for (int round = 0; round < 100; ++round) {
    // The results are ignored: these 300 checks only have to keep the queue full when Stop comes.
    for (uint32_t block = 0; block < 3; ++block) checker.Check(block);
  }
  checker.Stop();
  EXPECT_EQ(checker.Outstanding(), 0u);
  EXPECT_FALSE(checker.Check(0));
  // The condition is never true, so the loop runs for its whole time and a late verdict would have
  // its chance to show up.
  platform::RunMessageLoopUntil([] { return false; }, 300);
  EXPECT_TRUE(verdicts.empty());

  // Started again, it checks as before.
  ASSERT_TRUE(checker.Start(path, ListOf(bytes), Record()));
  ASSERT_TRUE(checker.Check(2));
  ASSERT_TRUE(WaitForVerdicts(1));
  EXPECT_TRUE(verdicts[0].matches);
}

TEST_F(BlockCheckerTest, LinksAndMissingFilesAreNotOpened) {
  const std::string bytes = PatternBytes(0, 1000);
  const std::string path = dir.Write("pkg.lmdt", bytes);
  const std::string link = dir.File("link.lmdt");
  // The link leads to a good package, so the refusal below is about the link and not about the
  // content.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(checker.Start(link, ListOf(bytes), Record()));
  EXPECT_FALSE(checker.Start(dir.File("missing.lmdt"), ListOf(bytes), Record()));
  EXPECT_FALSE(checker.Start(path, nullptr, Record()));
  // A refused Start leaves the checker stopped, so it takes no checks.
  EXPECT_FALSE(checker.Check(0));
}

TEST_F(BlockCheckerTest, TheListLmxqPublishWritesPassesEveryBlockOfItsPackage) {
  const std::string bytes = PatternBytes(3, 3 * kBlock + 12345);
  const std::string package = dir.Write("lminstaller.exe", bytes);
  // The source directory macro must expand to a string literal, because it is joined to the path
  // behind it. If the tool fails, its log becomes the failure message.
  ASSERT_EQ(testsupport::RunProgram({LMXQ_SOURCE_DIR "/tools/lmxq-publish/lmxq-publish", "descriptor", "--package",
                                     package, "--url", "http://127.0.0.1/lminstaller.exe", "--out", dir.File("www")},
                                    dir.File("publish.log")),
            0)
      << ReadFile(dir.File("publish.log"));
  auto list = std::make_shared<CBlockList>();
  std::string error;
  ASSERT_TRUE(list->Load(dir.File("www/lminstaller.exe.blocks"), error)) << error;
  EXPECT_EQ(list->FileSize(), bytes.size());
  ASSERT_TRUE(checker.Start(package, list, Record()));
  for (uint32_t block = 0; block < list->BlockCount(); ++block) ASSERT_TRUE(checker.Check(block));
  // The package is three full blocks and 12345 bytes, so the list has four; this number has to
  // follow the size above.
  ASSERT_TRUE(WaitForVerdicts(4));
  for (const BlockVerdict& v : verdicts) EXPECT_TRUE(v.matches) << v.block;
}

}  // namespace
