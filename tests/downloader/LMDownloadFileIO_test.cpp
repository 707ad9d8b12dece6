// The block writer: positioned writes, the block boundary, errors and clean-up.
#include "downloader/peer/LMDownloadFileIO.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class LMDownloadFileIOTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("target.bin.lmdt");
    WriteFile(path, std::string(100, '.'));
  }
  TempDir dir{"engine"};
  std::string path;
};

TEST_F(LMDownloadFileIOTest, WritesFromPositionOnwards) {
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, 0, 99));
  EXPECT_EQ(w.Write("ab", 2), 2);
  EXPECT_EQ(w.Write("cd", 2), 2);
  EXPECT_EQ(w.Write("", 0), 0);
  w.Close();
  EXPECT_EQ(ReadFile(path).substr(0, 6), "abcd..");
  EXPECT_EQ(w.Written(), 4u);
}

TEST_F(LMDownloadFileIOTest, TwoWritersLandAtTheirOwnOffsets) {
  CLMDownloadFileIO first, second;
  ASSERT_TRUE(first.Open(path, 10, 19));
  ASSERT_TRUE(second.Open(path, 50, 59));
  EXPECT_EQ(second.Write("XYZ", 3), 3);
  EXPECT_EQ(first.Write("abc", 3), 3);
  first.Close();
  second.Close();
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.substr(10, 3), "abc");
  EXPECT_EQ(content.substr(50, 3), "XYZ");
  EXPECT_EQ(content.size(), 100u);
}

TEST_F(LMDownloadFileIOTest, WriteWithoutOpenFileFails) {
  CLMDownloadFileIO w;
  EXPECT_EQ(w.Write("a", 1), -1);
  EXPECT_EQ(w.GetErrorType(), 3);
  EXPECT_EQ(w.GetErrorCode(), 2001);
  ASSERT_TRUE(w.Open(path, 0, 99));
  w.Close();
  EXPECT_EQ(w.Write("a", 1), -1);
  EXPECT_EQ(w.GetErrorCode(), 2001);
}

TEST_F(LMDownloadFileIOTest, OpenInMissingFolderFails) {
  CLMDownloadFileIO w;
  EXPECT_FALSE(w.Open(dir.File("no/such/dir/x.lmdt"), 0, 9));
  EXPECT_EQ(w.GetErrorType(), 1);
  EXPECT_EQ(w.GetErrorCode(), ENOENT);
}

TEST_F(LMDownloadFileIOTest, BytesPastTheBlockAreRefused) {
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, 20, 24));  // a 5-byte block
  EXPECT_EQ(w.Write("abc", 3), 3);
  // Four more bytes: two fit, two would spill into the next block.
  EXPECT_EQ(w.Write("defg", 4), -1);
  EXPECT_EQ(w.GetErrorType(), 3);
  EXPECT_EQ(w.GetErrorCode(), 2009);
  EXPECT_EQ(w.Write("h", 1), -1);
  w.Close();
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.substr(19, 7), ".abcde.");
  EXPECT_EQ(w.Written(), 5u);
}

TEST_F(LMDownloadFileIOTest, BlockEndingAtTheTopOfTheRange) {
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, UINT64_MAX, UINT64_MAX));
  EXPECT_EQ(w.Write("ab", 2), -1);  // one byte could fit, but not at a file offset this large
  EXPECT_NE(w.GetErrorType(), 0);
}

TEST_F(LMDownloadFileIOTest, DiscardedResponseWritesNothingMore) {
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, 0, 99));
  w.Reset();
  EXPECT_EQ(w.Write("abc", 3), -1);
  EXPECT_EQ(w.GetErrorCode(), 2008);
  w.Close();
  EXPECT_EQ(ReadFile(path), std::string(100, '.'));
}

TEST_F(LMDownloadFileIOTest, CloseClearsAnEarlierError) {
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, 0, 0));
  EXPECT_EQ(w.Write("ab", 2), -1);
  EXPECT_NE(w.GetErrorType(), 0);
  w.Close();
  EXPECT_EQ(w.GetErrorType(), 0);
  EXPECT_EQ(w.GetErrorCode(), 0);
  // Reopening resets the count and the bound.
  ASSERT_TRUE(w.Open(path, 90, 99));
  EXPECT_EQ(w.Write("0123456789", 10), 10);
  EXPECT_EQ(w.Written(), 10u);
}

TEST_F(LMDownloadFileIOTest, MissingOrLinkedDataFileIsNeverCreatedOrFollowed) {
  const std::string victim = dir.File("victim");
  WriteFile(victim, "keep me");
  const std::string linked = dir.File("linked.lmdt");
  ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
  const std::vector<std::pair<std::string, int>> cases = {{dir.File("missing.lmdt"), ENOENT}, {linked, ELOOP}};
  for (const auto& [file, code] : cases) {
    CLMDownloadFileIO w;
    EXPECT_FALSE(w.Open(file, 0, 99)) << file;
    EXPECT_EQ(w.GetErrorType(), 1);
    EXPECT_EQ(w.GetErrorCode(), code);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.lmdt")));
  EXPECT_EQ(ReadFile(victim), "keep me");
}

// Lowering the end of a block that is being written (a faster source takes the rest):
// the end applied never cuts into what is written, and the bytes up to it are taken
// without an error while nothing beyond lands in the file.
struct LowerCase {
  const char* name;
  uint64_t writtenBefore;  // bytes written from offset 20 before the end is lowered
  uint64_t requestedEnd;
  uint64_t appliedEnd;
};

TEST_F(LMDownloadFileIOTest, LoweredEndIsNeverBelowWhatIsWritten) {
  const LowerCase cases[] = {
      {"ahead of the position", 3, 30, 30},
      {"at the position", 3, 23, 23},
      {"behind the position", 6, 22, 26},
      {"nothing written, at the start", 0, 20, 20},
      {"nothing written, before the start", 0, 0, 20},
      {"beyond the block's end", 3, 90, 40},
  };
  for (const LowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, std::string(100, '.'));
    CLMDownloadFileIO w;
    ASSERT_TRUE(w.Open(path, 20, 39));
    const std::string before = std::string("abcdefgh").substr(0, c.writtenBefore);
    ASSERT_EQ(w.Write(before.data(), before.size()), static_cast<int>(before.size()));
    EXPECT_EQ(w.ShrinkTo(c.requestedEnd), c.appliedEnd);
    // The writer takes what fits and no more; a lowered end is not a refusal.
    const std::string more(30, 'X');
    const uint64_t fits = c.appliedEnd - 20 - c.writtenBefore;
    // Past the block's own end the surplus guard still refuses.
    EXPECT_EQ(w.Write(more.data(), more.size()), c.appliedEnd < 40 ? static_cast<int>(fits) : -1);
    EXPECT_EQ(w.GetErrorType(), c.appliedEnd < 40 ? 0 : 3);
    EXPECT_EQ(w.ReachedLoweredEnd(), c.appliedEnd < 40);
    EXPECT_EQ(w.Written(), c.appliedEnd - 20);
    w.Close();
    const std::string content = ReadFile(path);
    EXPECT_EQ(content.substr(20, c.writtenBefore), before);
    EXPECT_EQ(content.substr(20 + c.writtenBefore, fits), std::string(fits, 'X'));
    EXPECT_EQ(content.substr(c.appliedEnd), std::string(100 - c.appliedEnd, '.'));
  }
}

// A request asking past its block (bytes 20-59 for a block of 20-39): the writer stops
// at the block's end as at a lowered end, and the end rises as the block is extended,
// never past the request, never once a write was cut short, never after a take-over.
TEST_F(LMDownloadFileIOTest, AnEndBelowTheRequestsRisesUntilTheWriterStopsThere) {
  struct Case {
    const char* name;
    uint64_t written;  // before the raise
    bool shrunk;       // a take-over lowered the end to 30 first
    uint64_t raiseTo;  // one past the new last byte
    uint64_t end;      // in force afterwards
  };
  const Case cases[] = {
      {"raised within the request", 10, false, 50, 50},
      {"never past the request's end", 10, false, 90, 60},
      {"never lowered by a raise", 10, false, 30, 40},
      {"not once a write was cut short at the end", 25, false, 50, 40},
      {"not after a take-over lowered it", 10, true, 50, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, std::string(100, '.'));
    CLMDownloadFileIO w;
    ASSERT_TRUE(w.Open(path, 20, 39, 59));
    const std::string first(c.written, 'a');
    // Past the block's end the write is cut short without an error: the transfer stops.
    const int fits = static_cast<int>(std::min<uint64_t>(c.written, 20));
    ASSERT_EQ(w.Write(first.data(), first.size()), fits);
    EXPECT_EQ(w.GetErrorType(), 0);
    if (c.shrunk) {
      EXPECT_EQ(w.ShrinkTo(30), 30u);
    }
    EXPECT_EQ(w.RaiseTo(c.raiseTo), c.end);
    const std::string more(100, 'X');
    if (fits == static_cast<int>(c.written)) {
      EXPECT_EQ(w.Write(more.data(), more.size()), static_cast<int>(c.end - 20 - c.written));
      EXPECT_TRUE(w.ReachedLoweredEnd() || c.end == 60);
    }
    EXPECT_EQ(w.Written(), c.end - 20);
    w.Close();
    EXPECT_EQ(ReadFile(path).substr(c.end), std::string(100 - c.end, '.'));
  }
}

TEST_F(LMDownloadFileIOTest, EndLoweredWhileAnotherThreadWritesCutsExactlyThere) {
  const std::string big(1 << 20, '.');
  WriteFile(path, big);
  CLMDownloadFileIO w;
  ASSERT_TRUE(w.Open(path, 0, big.size() - 1));
  std::atomic<bool> started{false};
  std::thread writer([&] {
    const char chunk[7] = {'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    while (true) {
      const int r = w.Write(chunk, sizeof chunk);
      started = true;
      if (r != static_cast<int>(sizeof chunk)) return;
    }
  });
  while (!started) std::this_thread::yield();
  const uint64_t applied = w.ShrinkTo(4096);
  writer.join();
  EXPECT_GE(applied, 4096u);
  EXPECT_EQ(w.Written(), applied);
  EXPECT_EQ(w.GetErrorType(), 0);
  w.Close();
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.find('.'), applied == big.size() ? std::string::npos : applied);
  EXPECT_EQ(content.find('a', applied), std::string::npos);
}

}  // namespace
