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

// Every test gets its own fixture and so its own lock directory. tmp_ must stay declared before
// dir_, since members are initialised in declaration order and dir_ reads tmp_.
class SingleInstanceLockTest : public ::testing::Test {
 protected:
  // Exit status of flock(1) trying the lock from another process without waiting.
  int OtherProcessTries(const std::string& path) {
    ProcessInfo info;
    // -n gives up at once and -E 9 sets the exit status for a lock that is taken. So 9 means held,
    // 0 means `true` ran under the lock, and -1 that flock did not start or gave no exit code in
    // time.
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
    // The refusal must hold within one process too, which a per-process fcntl record lock would
    // not give. When `second` goes out of scope it must not release the lock of `first`; the flock
    // try below checks that.
    const platform::SingleInstanceLock second("lmxq_install_20170309", dir_);
    EXPECT_EQ(second.state(), State::HeldByAnother);
    EXPECT_TRUE(second.AlreadyRunning());
  }
  EXPECT_EQ(OtherProcessTries(first->path()), 9);
  first.reset();
  // The path is spelled out because `first` no longer exists.
  EXPECT_EQ(OtherProcessTries(dir_ + "/lmxq_install_20170309.lock"), 0);
  const platform::SingleInstanceLock third("lmxq_install_20170309", dir_);
  EXPECT_EQ(third.state(), State::Acquired);
}

TEST_F(SingleInstanceLockTest, StartedProgramsDoNotInheritTheLock) {
  auto lock = std::make_unique<platform::SingleInstanceLock>("lmxq_install_20170309", dir_);
  ASSERT_EQ(lock->state(), State::Acquired);
  ProcessInfo child;
  ASSERT_EQ(RunProgram("/bin/sleep", {"30"}, &child, true), 0);
  // The child was started while the lock was held. A flock lock lasts until every copy of its
  // descriptor is closed, so an inherited copy would keep it for the child's 30 seconds and `next`
  // would be refused.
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
  // RunProgram can return before the shell has taken its lock, so this tries for about 2 s (400
  // times 5 ms). A try that gets the lock itself frees it at the end of the statement, and the
  // shell's `flock 9` waits for it, so the two cannot shut each other out.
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
  // Only a lock held by another counts as already running; one that cannot be made does not.
  EXPECT_FALSE(nowhere.AlreadyRunning());

  // A planted link is not followed.
  std::filesystem::create_symlink(dir_ + "/target", dir_ + "/linked.lock");
  EXPECT_EQ(platform::SingleInstanceLock("linked", dir_).state(), State::Unavailable);
  // Opening through the link would have created the target.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(platform::SingleInstanceLock::RuntimeDir(), dir_);
  EXPECT_EQ(platform::SingleInstanceLock().path(), dir_ + "/lmxq_install_20170309.lock");
  if (saved) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

// Without a runtime dir (root from cron, su) the lock lives in a place of this user's own,
// never in a folder another user can take first.
TEST_F(SingleInstanceLockTest, WithoutRuntimeDirTheLockIsPerUser) {
  // An empty string stands for "not set", and the loop at the end unsets the variable in that
  // case.
  const std::string saved[2] = {std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "",
                                std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : ""};
  const bool asRoot = ::geteuid() == 0;
  std::filesystem::create_directories(dir_ + "/theirs/lmxq");
  if (asRoot) {
    ASSERT_EQ(::chown((dir_ + "/theirs/lmxq").c_str(), 65534, 65534), 0);
  }
  std::filesystem::create_directories(dir_ + "/open/lmxq");
  ::chmod((dir_ + "/open/lmxq").c_str(), 0777);
  const std::string uid = std::to_string(::geteuid());
  // Each row gives XDG_STATE_HOME, the folder RuntimeDir must then choose and the state of a lock
  // made there. An empty or relative value falls back to /tmp/lmxq-<uid>, while an unsuitable
  // folder is still chosen but makes the lock Unavailable.
  const struct {
    const char* name;
    std::string stateHome;
    std::string dir;
    State state;
  } cases[] = {
      {"state home", dir_ + "/state", dir_ + "/state/lmxq", State::Acquired},
      {"no state home", "", "/tmp/lmxq-" + uid, State::Acquired},
      {"relative state home", "state", "/tmp/lmxq-" + uid, State::Acquired},
      // Only root can hand a folder to another user.
      {"another user's folder", dir_ + "/theirs", dir_ + "/theirs/lmxq", asRoot ? State::Unavailable : State::Acquired},
      {"a folder others may write in", dir_ + "/open", dir_ + "/open/lmxq", State::Unavailable},
  };
  unsetenv("XDG_RUNTIME_DIR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);
    EXPECT_EQ(platform::SingleInstanceLock::RuntimeDir(), c.dir);
    // The /tmp folder is shared by all runs of this user, so the process id keeps parallel runs
    // from meeting on one lock file.
    const platform::SingleInstanceLock lock("lmxq_lock_test_" + std::to_string(::getpid()));
    EXPECT_EQ(lock.path(), c.dir + "/lmxq_lock_test_" + std::to_string(::getpid()) + ".lock");
    EXPECT_EQ(lock.state(), c.state);
    if (c.state != State::Acquired) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(c.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
    // The /tmp folder is outside the fixture's directory and is not removed with it.
    std::filesystem::remove(lock.path());
  }
  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", saved[0]}, std::pair{"XDG_STATE_HOME", saved[1]}}) {
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }
}

}  // namespace
