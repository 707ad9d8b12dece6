// WakeEvent over eventfd(2).
#include "commonlib/util/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

// Pairs an atomic flag with an eventfd so that one thread can end another's wait. Signal sets the
// flag before it writes, so a waiter woken by the descriptor finds signalled_ true.
WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
  signalled_ = true;
  if (fd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd_, &one, sizeof(one));
  (void)ignored;
}

bool WakeEvent::Sleep(int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!signalled_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd_, POLLIN, 0};
    // Without a valid descriptor poll watches nothing and just waits out the time left.
    poll(&wait, fd_ >= 0 ? 1 : 0, static_cast<int>(left.count()));
  }
  return signalled_;
}
