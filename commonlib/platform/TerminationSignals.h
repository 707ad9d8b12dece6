// Orderly ends on SIGTERM and SIGINT (or the signals given): the signal handler only writes the signal number
// into a pipe; the main thread's event loop reads it and runs the program's own close,
// so shutdown goes through its normal order. A second signal of the same kind while the
// first is being handled ends the process the default way.
#pragma once

#include <csignal>
#include <functional>
#include <initializer_list>
#include <vector>

#include "commonlib/platform/MessageLoop.h"

namespace platform {

class TerminationSignals {
 public:
  // Main thread (with the Qt loop: while the Qt application object is alive).
  // `onSignal` runs on the main thread with the signal number, once per signal received.
  explicit TerminationSignals(std::function<void(int signalNumber)> onSignal,
                              std::initializer_list<int> signalNumbers = {SIGTERM, SIGINT});
  // Restores the default actions.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals then keep
  // their default actions).
  bool Installed() const { return installed_; }

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  std::vector<int> signals_;
  int readFd_ = -1;
  int writeFd_ = -1;
  bool installed_ = false;
  WatchId watch_ = 0;
};

}  // namespace platform
