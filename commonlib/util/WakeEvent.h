// WakeEvent: an eventfd that a blocking poll(2) watches next to its sockets, so a
// stop from another thread ends the wait at once. Once signalled it stays signalled.
#pragma once

#include <atomic>

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  // Descriptor to poll for POLLIN.
  int Fd() const { return fd_; }
  // Any thread.
  void Signal();
  bool IsSignalled() const { return signalled_; }
  // Sleeps up to `ms` unless signalled; true when signalled.
  bool Sleep(int ms) const;

 private:
  int fd_ = -1;
  std::atomic<bool> signalled_{false};
};
