// Single-instance lock over flock(2) (see SingleInstanceLock.h).
#include "commonlib/platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& dir)
    : path_((dir.empty() ? RuntimeDir() : dir) + "/" + name + ".lock") {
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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
}

}  // namespace platform
