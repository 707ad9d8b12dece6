// TaskFileLock: flock(2) on a lock file, checked against its path after locking.
#include "downloader/TaskFileLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr uint32_t kLockFileFlags = CFileEx::modeReadWrite | CFileEx::shareDenyNone | CFileEx::modeNoInherit |
                                    CFileEx::modeCreate | CFileEx::modeNoTruncate | CFileEx::modeNoFollow;
// A holder that releases removes its lock file; a racing opener may lock that removed
// file and must open the path again. More races than this in a row mean a busy path.
constexpr int kOpenAttempts = 5;
}  // namespace

TaskFileLock::Result TaskFileLock::Acquire(const std::string& path) {
  Release();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    CFileExException openError;
    if (!file_.Open(path, kLockFileFlags, &openError)) {
      error_ = openError.GetCode();
      return Result::kFailed;
    }
    if (::flock(file_.GetHandle(), LOCK_EX | LOCK_NB) != 0) {
      error_ = errno;
      file_.Abort();
      return error_ == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
    }
    if (StillNamedBy(path)) {
      path_ = path;
      error_ = 0;
      return Result::kHeld;
    }
    file_.Abort();
  }
  error_ = EWOULDBLOCK;
  return Result::kBusy;
}

bool TaskFileLock::StillNamedBy(const std::string& path) const {
  struct stat held {};
  struct stat named {};
  if (::fstat(file_.GetHandle(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void TaskFileLock::Release() {
  if (!file_.IsOpen()) return;
  // Removed while still locked: whoever opened it meanwhile finds it unnamed and retries.
  ::unlink(path_.c_str());
  file_.Abort();
  path_.clear();
}
