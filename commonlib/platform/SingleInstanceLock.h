// Single-instance lock: an exclusive flock on "<runtime dir>/<name>.lock", held for the
// object's lifetime. The kernel drops it when the process dies, so a crashed installer never
// blocks the next start.
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
 public:
  enum class State {
    Acquired,       // we hold it
    HeldByAnother,  // another instance runs
    Unavailable,    // the lock file could not be opened; nothing is known about other instances
  };

  static constexpr const char* kInstallerName = "lmxq_install_20170309";

  // Tries once, without waiting. `dir` empty means RuntimeDir().
  explicit SingleInstanceLock(const std::string& name = kInstallerName, const std::string& dir = {});
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // The outcome of the attempt made at construction.
  State state() const { return state_; }
  bool AlreadyRunning() const { return state_ == State::HeldByAnother; }
  const std::string& path() const { return path_; }
  // Gives the lock up early (the destructor does the same).
  void Release();

  // $XDG_RUNTIME_DIR when set; else a place of this user's own: "$XDG_STATE_HOME/lmxq",
  // or "/tmp/lmxq-<uid>". The lock is taken there only when that folder is this user's
  // and nobody else may write in it (otherwise the state is Unavailable).
  static std::string RuntimeDir();

 private:
  std::string path_;
  int fd_ = -1;
  State state_ = State::Unavailable;
};

}  // namespace platform
