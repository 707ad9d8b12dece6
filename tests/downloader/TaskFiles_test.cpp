// Data-file names, pre-sizing, the final move and clean-up.
#include "downloader/peer/TaskFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/downloader/ScratchDir.h"

namespace {

using enginetest::ReadAll;
using enginetest::ScratchDir;
using enginetest::WriteAll;
namespace fs = std::filesystem;

TEST(TaskFilesTest, NamesAppendToTheWholeName) {
  CTaskFiles files("/games/pkg", "setup.exe");
  EXPECT_EQ(files.FinalPath(), "/games/pkg/setup.exe");
  EXPECT_EQ(files.DataFile(), "/games/pkg/setup.exe.lmdt");
  EXPECT_EQ(files.RecordFile(), "/games/pkg/setup.exe.lmdt.lmmt");
  EXPECT_EQ(CTaskFiles("", "a.bin").FinalPath(), "a.bin");
  EXPECT_EQ(CTaskFiles("/", "a.bin").FinalPath(), "/a.bin");
}

TEST(TaskFilesTest, CreateEmptyFileSizesAndKeepsBytes) {
  ScratchDir dir;
  CTaskFiles files(dir.Path(), "t.bin");
  ASSERT_TRUE(files.CreateEmptyFile(1000));
  EXPECT_EQ(fs::file_size(files.DataFile()), 1000u);
  WriteAll(files.DataFile(), std::string(2000, 'x'));
  ASSERT_TRUE(files.CreateEmptyFile(1500));  // longer file is cut
  EXPECT_EQ(ReadAll(files.DataFile()), std::string(1500, 'x'));
  ASSERT_TRUE(files.CreateEmptyFile(1600));  // shorter one is extended, bytes kept
  const std::string content = ReadAll(files.DataFile());
  EXPECT_EQ(content.substr(0, 1500), std::string(1500, 'x'));
  EXPECT_EQ(content.substr(1500), std::string(100, '\0'));
}

TEST(TaskFilesTest, CreateEmptyFileInMissingFolderFails) {
  ScratchDir dir;
  EXPECT_FALSE(CTaskFiles(dir.File("missing"), "t.bin").CreateEmptyFile(10));
}

TEST(TaskFilesTest, MoveReplacesTargetAndDeletesRecord) {
  ScratchDir dir;
  CTaskFiles files(dir.Path(), "t.bin");
  WriteAll(files.FinalPath(), "old");
  WriteAll(files.DataFile(), "new content");
  WriteAll(files.RecordFile(), "record");
  EXPECT_EQ(files.MoveToFinalPath(), 0);
  EXPECT_EQ(ReadAll(files.FinalPath()), "new content");
  EXPECT_FALSE(fs::exists(files.DataFile()));
  EXPECT_FALSE(fs::exists(files.RecordFile()));
}

TEST(TaskFilesTest, MissingDataFileWithTargetPresentCountsAsDone) {
  ScratchDir dir;
  CTaskFiles files(dir.Path(), "t.bin");
  WriteAll(files.FinalPath(), "complete");
  WriteAll(files.RecordFile(), "record");
  EXPECT_EQ(files.MoveToFinalPath(), 0);
  EXPECT_FALSE(fs::exists(files.RecordFile()));
  EXPECT_EQ(ReadAll(files.FinalPath()), "complete");
}

TEST(TaskFilesTest, MissingDataFileAndTargetIsNotSuccess) {
  ScratchDir dir;
  CTaskFiles files(dir.Path(), "t.bin");
  EXPECT_EQ(files.MoveToFinalPath(), ENOENT);
}

}  // namespace
