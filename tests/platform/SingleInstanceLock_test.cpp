// The single-instance lock: held, refused while held, released with the object or the process.
#include "commonlib/platform/SingleInstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commonlib/platform/Process.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/support/TempDir.h"

namespace {

using State = platform::SingleInstanceLock::State;

class SingleInstanceLockTest : public ::testing::Test {
 protected:
  // Exit status of flock(1) trying the lock from another process without waiting.
  int OtherProcessTries(const std::string& path) {
    ProcessInfo info;
    if (RunProgram("/usr/bin/flock", {"-n", "-E", "9", path, "true"}, &info) != 0) return -1;
    int exitCode = -1;
    WaitForProcess(info.processId, 10000, &exitCode);
    return exitCode;
  }

  testsupport::TempDir tmp_{"lock"};
  std::string dir_ = tmp_.Path();
};

TEST_F(SingleInstanceLockTest, SecondAttemptIsRefusedUntilRelease) {
  auto first = std::make_unique<platform::SingleInstanceLock>("lmxq_install_20170309", dir_);
  EXPECT_EQ(first->state(), State::Acquired);
  EXPECT_FALSE(first->AlreadyRunning());
  EXPECT_EQ(first->path(), dir_ + "/lmxq_install_20170309.lock");
  {
    const platform::SingleInstanceLock second("lmxq_install_20170309", dir_);
    EXPECT_EQ(second.state(), State::HeldByAnother);
    EXPECT_TRUE(second.AlreadyRunning());
  }
  EXPECT_EQ(OtherProcessTries(first->path()), 9);
  first.reset();
  EXPECT_EQ(OtherProcessTries(dir_ + "/lmxq_install_20170309.lock"), 0);
  const platform::SingleInstanceLock third("lmxq_install_20170309", dir_);
  EXPECT_EQ(third.state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, StartedProgramsDoNotInheritTheLock) {
  auto lock = std::make_unique<platform::SingleInstanceLock>("lmxq_install_20170309", dir_);
  ASSERT_EQ(lock->state(), State::Acquired);
  ProcessInfo child;
  ASSERT_EQ(RunProgram("/bin/sleep", {"30"}, &child, true), 0);
  lock.reset();
  // The launcher keeps running, yet a new installer may start.
  const platform::SingleInstanceLock next("lmxq_install_20170309", dir_);
  EXPECT_EQ(next.state(), State::Acquired);
  EXPECT_TRUE(TerminateProcessById(child.processId));
}

TEST_F(SingleInstanceLockTest, HolderThatDiesReleasesIt) {
  const std::string path = dir_ + "/other.lock";
  ProcessInfo holder;
  // The holder is one process (no helper child that could inherit the descriptor).
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", "exec 9>\"$0\"; flock 9; exec sleep 30", path}, &holder), 0);
  bool held = false;
  for (int i = 0; i < 400 && !held; ++i) {
    held = platform::SingleInstanceLock("other", dir_).AlreadyRunning();
    if (!held) ::usleep(5000);
  }
  ASSERT_TRUE(held);
  ASSERT_TRUE(TerminateProcessById(holder.processId));
  EXPECT_EQ(platform::SingleInstanceLock("other", dir_).state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, UnusableDirectoryAndRuntimeDir) {
  const platform::SingleInstanceLock nowhere("x", dir_ + "/missing");
  EXPECT_EQ(nowhere.state(), State::Unavailable);
  EXPECT_FALSE(nowhere.AlreadyRunning());

  // A planted link is not followed.
  std::filesystem::create_symlink(dir_ + "/target", dir_ + "/linked.lock");
  EXPECT_EQ(platform::SingleInstanceLock("linked", dir_).state(), State::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(platform::SingleInstanceLock::RuntimeDir(), dir_);
  EXPECT_EQ(platform::SingleInstanceLock().path(), dir_ + "/lmxq_install_20170309.lock");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(platform::SingleInstanceLock::RuntimeDir(), "/tmp");
  if (saved) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
