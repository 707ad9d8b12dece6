// The claim on a task's files: exclusive while held (also within one process), gone
// with its lock file on release, never taken through a link.
#include "downloader/TaskFileLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Runs TaskFileLock on real paths in a temporary directory and checks both the returned Result and
// what is left on disk. Separate lock objects in one process compete for the same path, so a
// refusal must come from the claim itself and not from process identity. Later cases start from a
// stale file, a symlink and a missing folder.
TEST(TaskFileLockTest, OneHolderAtATimeAndTheFileGoesWithTheLast) {
  TempDir dir{"engine"};
  const std::string path = dir.File("t.bin.lmdt.lock");
  TaskFileLock first, second;
  ASSERT_EQ(first.Acquire(path), TaskFileLock::Result::kHeld);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(second.Acquire(path), TaskFileLock::Result::kBusy);
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(second.Acquire(path), TaskFileLock::Result::kHeld);
  {
    TaskFileLock scoped;
    EXPECT_EQ(scoped.Acquire(path), TaskFileLock::Result::kBusy);
  }
  // The refused lock has been destroyed by now, and its end must not cost second its claim.
  EXPECT_TRUE(second.IsHeld());
}

TEST(TaskFileLockTest, ALeftoverLockFileOfAnEndedProcessIsTakenOver) {
  TempDir dir{"engine"};
  const std::string path = dir.File("t.bin.lmdt.lock");
  WriteFile(path, "");
  TaskFileLock lock;
  EXPECT_EQ(lock.Acquire(path), TaskFileLock::Result::kHeld);
}

TEST(TaskFileLockTest, LinkOrMissingFolderIsAFailureNotAClaim) {
  TempDir dir{"engine"};
  const std::string victim = dir.File("victim");
  WriteFile(victim, "keep me");
  const std::string linked = dir.File("linked.lock");
  ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
  // ELOOP shows the link itself was refused instead of its target being opened.
  const std::vector<std::pair<std::string, int>> cases = {{linked, ELOOP}, {dir.File("missing/t.lock"), ENOENT}};
  for (const auto& [path, code] : cases) {
    TaskFileLock lock;
    EXPECT_EQ(lock.Acquire(path), TaskFileLock::Result::kFailed) << path;
    EXPECT_EQ(lock.ErrorCode(), code) << path;
    // Release after a failed Acquire must delete nothing; the checks after the loop confirm that
    // link and target survive.
    lock.Release();
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(linked));
}

}  // namespace
