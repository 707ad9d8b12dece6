// Single-instance lock over flock(2) (see SingleInstanceLock.h).
#include "commonlib/platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commonlib/util/FileUtils.h"

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The per-user folder that stands in for a missing runtime dir: created when missing, and
// used only when it is a real folder of this user that nobody else may write in, or
// another user could hold (or plant) the lock for us.
bool IsOwnFolder(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  ::mkdir(dir.c_str(), 0700);
  return IsOwnDirectory(dir);
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& dir)
    : path_((dir.empty() ? RuntimeDir() : dir) + "/" + name + ".lock") {
  if (dir.empty() && Env("XDG_RUNTIME_DIR").empty() && !IsOwnFolder(RuntimeDir())) return;
  // Read-only is enough for flock, so a lock file left by another user still works; the
  // descriptor is never inherited, or a started launcher would keep us "running".
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) return;
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::Acquired;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::HeldByAnother : State::Unavailable;
  ::close(fd_);
  fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

void SingleInstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::string SingleInstanceLock::RuntimeDir() {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime;
  // A relative XDG_STATE_HOME is invalid by the XDG rules and is ignored.
  const std::string state = Env("XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/') return state + "/lmxq";
  return "/tmp/lmxq-" + std::to_string(::geteuid());
}

}  // namespace platform
