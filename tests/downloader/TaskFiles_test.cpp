// Data-file names, storable sizes, pre-sizing, the final move and clean-up.
#include "downloader/TaskFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Follows a download's files from naming to completion: CTaskFiles derives the data and record
// names from folder and file name, CreateEmptyFile sizes the data file, and MoveToFinalPath puts
// it in place and drops the record. The naming and size cases need no files, while the others
// inspect a temporary directory after each call. Failures matter as much as successes here, since
// existing bytes and link targets must survive them.
TEST(TaskFilesTest, NamesAppendToTheWholeName) {
  CTaskFiles files("/games/pkg", "setup.exe");
  EXPECT_EQ(files.FinalPath(), "/games/pkg/setup.exe");
  EXPECT_EQ(files.DataFile(), "/games/pkg/setup.exe.lmdt");
  EXPECT_EQ(files.RecordFile(), "/games/pkg/setup.exe.lmdt.lmmt");
  // An empty folder yields a relative name with no leading slash, and the root folder must not
  // yield a double one.
  EXPECT_EQ(CTaskFiles("", "a.bin").FinalPath(), "a.bin");
  EXPECT_EQ(CTaskFiles("/", "a.bin").FinalPath(), "/a.bin");
}

TEST(TaskFilesTest, CreateEmptyFileSizesAndKeepsBytes) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  ASSERT_TRUE(files.CreateEmptyFile(1000));
  EXPECT_EQ(fs::file_size(files.DataFile()), 1000u);
  WriteFile(files.DataFile(), std::string(2000, 'x'));
  ASSERT_TRUE(files.CreateEmptyFile(1500));  // longer file is cut
  EXPECT_EQ(ReadFile(files.DataFile()), std::string(1500, 'x'));
  ASSERT_TRUE(files.CreateEmptyFile(1600));  // shorter one is extended, bytes kept
  const std::string content = ReadFile(files.DataFile());
  EXPECT_EQ(content.substr(0, 1500), std::string(1500, 'x'));
  // Growing from 1500 to 1600 bytes leaves 100 new bytes, which must read as zeros.
  EXPECT_EQ(content.substr(1500), std::string(100, '\0'));
}

TEST(TaskFilesTest, FinalPathOfCleansTheFullName) {
  // Runs of slashes shrink to one and a trailing slash is dropped, so the third entry loses one
  // leading, two middle and one final slash. A bare name stays relative.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/games/pkg/setup.exe", "/games/pkg/setup.exe"},
      {"/games/pkg//setup.exe", "/games/pkg/setup.exe"},
      {"//games///pkg/setup.exe/", "/games/pkg/setup.exe"},
      {"setup.exe", "setup.exe"},
  };
  for (const auto& [typed, final] : cases) EXPECT_EQ(CTaskFiles::FinalPathOf(typed), final) << typed;
}

// The upper bound is INT64_MAX, the largest 64-bit off_t. The sum just above it is formed in
// uint64_t because the signed addition would overflow.
TEST(TaskFilesTest, StorableSizesAreAboveZeroAndWithinOffT) {
  const std::vector<std::pair<uint64_t, bool>> cases = {
      {0, false},
      {1, true},
      {uint64_t(1) << 40, true},
      {uint64_t(INT64_MAX), true},
      {uint64_t(INT64_MAX) + 1, false},
      {UINT64_MAX, false},
  };
  for (const auto& [size, storable] : cases) EXPECT_EQ(CTaskFiles::IsStorableSize(size), storable) << size;
}

TEST(TaskFilesTest, SizesAboveTheFileSizeLimitAreNotStorable) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit lowered = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process can raise the soft one
  // again afterwards.
  lowered.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  // The limit is inclusive: 1048576 bytes fit and 1048577 do not. Both answers are stored and
  // checked after the restore, because the limit applies to the whole process and a failing check
  // here could leave it lowered.
  const bool within = CTaskFiles::IsStorableSize(1 << 20);
  const bool beyond = CTaskFiles::IsStorableSize((1 << 20) + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_TRUE(within);
  EXPECT_FALSE(beyond);
}

TEST(TaskFilesTest, CreateEmptyFileRefusesALinkAtTheDataFileName) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  const std::string victim = dir.File("victim");
  WriteFile(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), files.DataFile().c_str()), 0);
  EXPECT_FALSE(files.CreateEmptyFile(1000));
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(files.DataFile()));
}

TEST(TaskFilesTest, FailedSizingRemovesOnlyAFileItCreated) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  // 2^60 is still below INT64_MAX, so the off_t range alone does not rule this size out.
  const uint64_t impossible = uint64_t(1) << 60;  // more than any disk here
  EXPECT_FALSE(files.CreateEmptyFile(impossible));
  EXPECT_FALSE(fs::exists(files.DataFile()));
  WriteFile(files.DataFile(), "downloaded");
  EXPECT_FALSE(files.CreateEmptyFile(impossible));
  // Only the ten original bytes are compared, so the file may be longer after the failed attempt,
  // but its content must not be lost.
  EXPECT_EQ(ReadFile(files.DataFile()).substr(0, 10), "downloaded");
}

TEST(TaskFilesTest, CreateEmptyFileInMissingFolderFails) {
  TempDir dir{"engine"};
  EXPECT_FALSE(CTaskFiles(dir.File("missing"), "t.bin").CreateEmptyFile(10));
}

TEST(TaskFilesTest, MoveReplacesTargetAndDeletesRecord) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  WriteFile(files.FinalPath(), "old");
  WriteFile(files.DataFile(), "new content");
  WriteFile(files.RecordFile(), "record");
  EXPECT_EQ(files.MoveToFinalPath(), 0);
  EXPECT_EQ(ReadFile(files.FinalPath()), "new content");
  EXPECT_FALSE(fs::exists(files.DataFile()));
  EXPECT_FALSE(fs::exists(files.RecordFile()));
}

// This is the state after a move whose record was not yet deleted. Calling MoveToFinalPath again
// must finish the clean-up and leave the target untouched.
TEST(TaskFilesTest, MissingDataFileWithTargetPresentCountsAsDone) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  WriteFile(files.FinalPath(), "complete");
  WriteFile(files.RecordFile(), "record");
  EXPECT_EQ(files.MoveToFinalPath(), 0);
  EXPECT_FALSE(fs::exists(files.RecordFile()));
  EXPECT_EQ(ReadFile(files.FinalPath()), "complete");
}

TEST(TaskFilesTest, MissingDataFileAndTargetIsNotSuccess) {
  TempDir dir{"engine"};
  CTaskFiles files(dir.Path(), "t.bin");
  // The result is an errno value with 0 for success, so a missing download stays distinguishable
  // from a finished one.
  EXPECT_EQ(files.MoveToFinalPath(), ENOENT);
}

}  // namespace
