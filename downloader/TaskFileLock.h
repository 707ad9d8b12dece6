// TaskFileLock: the exclusive claim of one download task on its files, held by an open
// lock file beside the data file. A second engine (another process, or another task of
// this one) asking for the same files is refused at once instead of writing into the
// first one's data file, recreating it after the final move or moving its own over it.
#pragma once

#include <string>

#include "commonlib/core/FileEx.h"

class TaskFileLock {
 public:
  enum class Result { kHeld, kBusy, kFailed };

  TaskFileLock() = default;
  ~TaskFileLock() { Release(); }
  TaskFileLock(const TaskFileLock&) = delete;
  TaskFileLock& operator=(const TaskFileLock&) = delete;

  // Creates or opens `path` (never through a symbolic link) and locks it without
  // waiting. kBusy: someone else holds it; kFailed: the lock file could not be opened
  // (errno in ErrorCode()).
  Result Acquire(const std::string& path);
  // Removes the lock file and lets go. Nothing when not held.
  void Release();
  bool IsHeld() const { return file_.IsOpen(); }
  int ErrorCode() const { return error_; }

 private:
  // The open file is still the one the path names (its holder did not remove it
  // between our open and our lock).
  bool StillNamedBy(const std::string& path) const;

  CFileEx file_;
  std::string path_;
  int error_ = 0;
};
