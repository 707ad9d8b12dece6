// Termination signals through a self-pipe into the main thread's event loop.
#include "commonlib/platform/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

// The write end the handler uses; -1 while no TerminationSignals exists.
std::atomic<int> g_writeFd{-1};

extern "C" void OnTerminationSignal(int signalNumber) {
  const int savedErrno = errno;
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds enough wake-ups.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, std::initializer_list<int> signalNumbers)
    : onSignal_(std::move(onSignal)), signals_(signalNumbers) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  watch_ = WatchReadable(readFd_, [this] { Drain(); });
  g_writeFd = writeFd_;
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Back to the default action once caught: a second Ctrl+C ends a shutdown that hangs.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  installed_ = true;
  for (int signalNumber : signals_) {
    if (::sigaction(signalNumber, &action, nullptr) != 0) installed_ = false;
  }
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : signals_) ::sigaction(signalNumber, &action, nullptr);
  g_writeFd = -1;
  StopWatching(watch_);
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void TerminationSignals::Drain() {
  unsigned char byte = 0;
  while (::read(readFd_, &byte, 1) == 1) {
    if (onSignal_) onSignal_(byte);
  }
}

}  // namespace platform
