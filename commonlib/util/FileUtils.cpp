// File-system helpers (see FileUtils.h).
#include "commonlib/util/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"

// Path text, directory creation and removal, renames with retries and checks on an install target,
// built on POSIX calls and std::filesystem. The parent, file-name and drive helpers work on the
// NormalizePath form. The free-space and write checks accept a path that does not exist yet and
// climb with GetParentDir to an ancestor that does. Failures come back as return values, and
// CreateDir also logs them. The two replaceable hooks are shared state under hookLock; callers
// copy a hook out and run it after the lock is released.
static constexpr const char* kLogModule = ".\\util\\FileUtils";

namespace {

std::mutex hookLock;
std::function<uint64_t(const std::string&)> freeSpaceQuery;
std::function<void(unsigned)> retrySleep;

// Owns one descriptor and closes it on scope exit. A negative value, such as a failed open, is
// held but not closed; copying is deleted because two owners would close the same number twice.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The "drive" of an absolute path: "/" plus its first component ("/" for the root itself).
std::string DriveOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  const std::string normal = NormalizePath(path);
  // For "/home//user/x" the normal form is "/home/user/x", the search from index 1 finds the slash
  // at 5 and the result is "/home".
  const size_t slash = normal.find('/', 1);
  return slash == std::string::npos ? normal : normal.substr(0, slash);
}

uint64_t StatvfsFreeSpace(const std::string& path) {
  const std::string drive = DriveOf(path);
  // The drive itself must exist: otherwise the climb below would reach "/" and report the root
  // file system's space for a drive that is not there.
  if (drive.empty() || !FileExists(drive)) return 0;
  std::string dir = NormalizePath(path);
  while (!dir.empty() && !FileExists(dir)) dir = GetParentDir(dir);
  struct statvfs fs {};
  if (dir.empty() || ::statvfs(dir.c_str(), &fs) != 0) return 0;
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize; both are widened
  // first so that the product is computed in 64 bits.
  return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

// Removes every entry of the open directory `dirFd`. Sub-directories are opened relative to
// their parent with O_NOFOLLOW, so a symbolic link (even one swapped in while we work) is
// unlinked as a link and its target is never entered.
void RemoveContents(int dirFd) {
  // closedir also closes the descriptor given to fdopendir, so the listing runs on a duplicate and
  // dirFd stays usable for the openat and unlinkat calls below.
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  // Names are collected first, so nothing is removed while readdir is still scanning and the
  // listing is closed before the recursion opens more.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);

  for (const std::string& name : names) {
    // Opening doubles as the type test: files and symbolic links fail here and go on to the plain
    // unlinkat below.
    ScopedFd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.get() >= 0) {
      RemoveContents(child.get());
      ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
      continue;
    }
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) continue;
    // A write-protected directory keeps its entries; give the owner write access and retry once.
    struct stat st {};
    // The result is not checked: an entry that survives keeps its directory non-empty, so the
    // failure surfaces in the final rmdir of DeleteDirectory.
    if (::fstat(dirFd, &st) == 0 && ::fchmod(dirFd, st.st_mode | S_IWUSR) == 0) ::unlinkat(dirFd, name.c_str(), 0);
  }
}

void SleepBeforeRetry(unsigned ms) {
  std::function<void(unsigned)> sleep;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    sleep = retrySleep;
  }
  if (sleep) {
    sleep(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string NormalizePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string GetParentDir(const std::string& path) {
  const std::string normal = NormalizePath(path);
  const size_t slash = normal.find_last_of('/');
  // The empty result for "/" and for a name without a slash is what ends the loops that climb to
  // an existing ancestor.
  if (slash == std::string::npos || normal == "/") return {};
  return slash == 0 ? "/" : normal.substr(0, slash);
}

std::string GetFileName(const std::string& path) {
  const std::string normal = NormalizePath(path);
  const size_t slash = normal.find_last_of('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

std::string SubstrFromLast(const std::string& text, const std::string& pattern) {
  const size_t pos = text.rfind(pattern);
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool CreateDir(const std::string& path) {
  if (FileExists(path)) return true;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // EEXIST counts as success, so losing a race against another creator of the same directory is no
  // failure.
  if (!error || error.value() == EEXIST) return true;
  LMXQ_ERRO("CreateDir：%s ret：%d", path.c_str(), error.value());
  return false;
}

bool CreateBlankFile(const std::string& path) {
  CreateDir(GetParentDir(path));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool DeleteFileIfExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symbolic link still counts as present and is
  // unlinked; FileExists would follow it and find nothing.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return true;
  return ::unlink(path.c_str()) == 0;
}

bool MoveFileWithRetry(const std::string& from, const std::string& to, unsigned retries) {
  if (!FileExists(from)) return false;
  // The first try is attempt 0, so retries = 2 allows three renames and retries = 0 allows one
  // with no sleep. rename cannot cross file systems, so such a move fails however often it is
  // repeated.
  for (unsigned attempt = 0; attempt <= retries; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (retries != 0) SleepBeforeRetry(1 + 100 * attempt);
  }
  return false;
}

int64_t GetFileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
}

bool GetFileModifiedTime(const std::string& path, int64_t& seconds) {
  const std::string full = (!path.empty() && path[0] == '/') ? path : GetModuleDir() + "/" + path;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return false;
  seconds = int64_t(st.st_mtime);
  return true;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // The mask keeps the permission, set-id and sticky bits and drops the file type; a mode of 0444
  // becomes 0644.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool DeleteDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  // Dots are resolved on the text alone, so "/opt/.." becomes "/" and is caught by the root test
  // that follows.
  const std::filesystem::path normal = std::filesystem::path(NormalizePath(dir)).lexically_normal();
  if (normal == normal.root_path() || normal.relative_path().empty()) return true;  // never the root
  // "/opt/x/." normalises to "/opt/x/". The trailing slash must go, because lstat would follow a
  // link named with one.
  const std::string target = NormalizePath(normal.string());
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) return ::unlink(target.c_str()) == 0;  // a link to a directory goes as a link
  ScopedFd top(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() >= 0) RemoveContents(top.get());
  return ::rmdir(target.c_str()) == 0;
}

bool IsValidInstallPath(const std::string& path) {
  std::vector<std::string> pieces;
  Split(path, "/", pieces);
  // pieces[0] is the empty text before the leading "/", pieces[1] the drive.
  if (pieces.size() < 2 || !pieces[0].empty()) return false;
  for (size_t i = 2; i < pieces.size(); ++i) {
    if (pieces[i].find_first_of("\\:*?\"<>|") != std::string::npos) return false;
  }
  return true;
}

bool DriveExists(const std::string& path) {
  const std::string drive = DriveOf(path);
  return !drive.empty() && FileExists(drive);
}

uint64_t GetFreeDiskSpace(const std::string& path) {
  std::function<uint64_t(const std::string&)> query;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    query = freeSpaceQuery;
  }
  return query ? query(path) : StatvfsFreeSpace(path);
}

bool CanWriteInDirectory(const std::string& path) {
  std::string dir = NormalizePath(path);
  while (!dir.empty() && !FileExists(dir)) dir = GetParentDir(dir);
  if (dir.empty() || !IsDirectory(dir)) return false;
  const std::string prefix = dir == "/" ? "" : dir;
  // Exclusive creation that never follows a link: in a shared directory someone else's file
  // or a planted symbolic link must not be truncated or removed by the test.
  const int64_t now = int64_t(std::time(nullptr));
  // A name already taken moves on to the next number, sixteen tries at most; another error, such
  // as EACCES, ends the test at once.
  for (int64_t offset = 0; offset < 16; ++offset) {
    const std::string probe = FormatW("%s/xqtest_%d.lmxq", prefix.c_str(), int32_t(now + offset));
    ScopedFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() >= 0) {
      ::close(fd.release());
      DeleteFileIfExists(probe);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

// The user's own primary group (a private group on most systems) is nobody else.
bool OthersMayWrite(const struct stat& st) {
  // Group write counts only when the group is not the process's effective one: mode 0664 passes
  // with the own group and fails with another.
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

bool IsOwn(std::string path, mode_t type) {
  // "link/" would name the link's target.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  // lstat reports a symbolic link as S_IFLNK, which matches neither S_IFDIR nor S_IFREG, so links
  // are refused.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type &&
         st.st_uid == ::geteuid() && !OthersMayWrite(st);
}

}  // namespace

bool IsOwnDirectory(const std::string& path) { return IsOwn(path, S_IFDIR); }
bool IsOwnRegularFile(const std::string& path) { return IsOwn(path, S_IFREG); }

void SetFreeDiskSpaceQueryForTest(std::function<uint64_t(const std::string& path)> query) {
  std::lock_guard<std::mutex> guard(hookLock);
  freeSpaceQuery = std::move(query);
}

void SetMoveRetrySleepForTest(std::function<void(unsigned ms)> sleep) {
  std::lock_guard<std::mutex> guard(hookLock);
  retrySleep = std::move(sleep);
}
