// POSIX implementation of the file wrapper.
#include "commonlib/core/FileEx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

static constexpr const char* kSourceFile = "commonlib\\core\\FileEx";

namespace {

// The low two bits select the access mode; the remaining flags are independent bits. Truncation
// happens only together with modeCreate and without modeNoTruncate.
int OpenFlagsFor(uint32_t flags) {
  int result = 0;
  switch (flags & 0x3) {
    case 1:
      result = O_WRONLY;
      break;
    case 2:
      result = O_RDWR;
      break;
    default:
      result = O_RDONLY;
      break;  // 3 ("no access") still needs a descriptor
  }
  if (flags & CFileEx::modeCreate) {
    result |= O_CREAT;
    if (!(flags & CFileEx::modeNoTruncate)) result |= O_TRUNC;
  }
  if (flags & CFileEx::modeNoInherit) result |= O_CLOEXEC;
  if (flags & CFileEx::modeNoFollow) result |= O_NOFOLLOW;
  return result;
}

}  // namespace

CFileEx::CFileEx() = default;

CFileEx::~CFileEx() {
  if (fd_ < 0 || !open_) {
    path_.clear();
    return;
  }
  // Throwing from here would end the program: report the failure in the log instead.
  int error = CloseDescriptor();
  if (error != 0) {
    CFileExException failure(error, path_);
    failure.SetSource(kSourceFile, __LINE__);
    failure.Trace();
  }
  path_.clear();
}

// Always throws, so callers need no return after it. Callers pass errno straight in, before
// another call can overwrite it.
void CFileEx::Fail(int32_t code, int line, const std::string& message) const {
  CFileExException failure(code, message);
  failure.SetSource(kSourceFile, line);
  throw failure;
}

// Resets the state before calling close(), leaving the object closed whatever the outcome. Returns
// 0 or the errno value; whether to throw, log or ignore it is up to the caller.
int CFileEx::CloseDescriptor() {
  int fd = fd_;
  fd_ = -1;
  open_ = false;
  readable_ = false;
  if (fd < 0) return 0;
  // Linux releases the descriptor even when close reports an error; never retry.
  return ::close(fd) == 0 ? 0 : errno;
}

// Reports failure through the return value and the optional `error` instead of throwing. The
// object then has no descriptor, but path_ already names the new file.
bool CFileEx::Open(const std::string& path, uint32_t flags, CFileExException* error) {
  if (fd_ >= 0) CloseDescriptor();  // an earlier descriptor is never leaked
  open_ = false;
  path_ = path;
  flags &= ~static_cast<uint32_t>(typeBinary);
  int fd = ::open(path.c_str(), OpenFlagsFor(flags), 0666);
  int code = fd < 0 ? errno : 0;
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // A directory is not a file: the file API refuses to open one.
    ::close(fd);
    fd = -1;
    code = EISDIR;
  }
  if (fd < 0) {
    if (error) {
      error->SetCode(code);
      error->SetMessage("INVALID_HANDLE_VALUE");
    }
    return false;
  }
  fd_ = fd;
  open_ = true;
  // Mode 3 was opened read-only just to obtain a descriptor, so reads have to be refused here. In
  // write-only mode the flag stays true and the kernel itself rejects the read.
  readable_ = (flags & 0x3) != 3;
  return true;
}

int64_t CFileEx::GetPosition() {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) Fail(errno, __LINE__);
  return position;
}

int64_t CFileEx::Seek(int64_t offset, int method) {
  // An unknown method maps to -1 and ends as EINVAL instead of reaching lseek().
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) Fail(EINVAL, __LINE__);
  off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (position < 0) Fail(errno, __LINE__);
  return position;
}

// Leaves the file position at `length`. For length 100 and reserveFrom 40, 60 bytes are reserved
// from offset 40; with reserveFrom at or above the length, only ftruncate() runs.
void CFileEx::SetLength(int64_t length, int64_t reserveFrom) {
  Seek(length, FILE_BEGIN);
  if (length > reserveFrom) {
    // posix_fallocate() returns its error code directly and does not set errno.
    int reserved = ::posix_fallocate(fd_, static_cast<off_t>(reserveFrom), static_cast<off_t>(length - reserveFrom));
    // File systems without reservation still get the length below.
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != ENOSYS) Fail(reserved, __LINE__);
  }
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) Fail(errno, __LINE__);
}

int64_t CFileEx::GetLength() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) Fail(errno, __LINE__);
  return info.st_size;
}

// Loops until `count` bytes have arrived, so a smaller result means end of file. An error throws
// even if earlier rounds had already filled part of the buffer.
uint32_t CFileEx::Read(void* buffer, uint32_t count) {
  if (count == 0) return 0;
  if (fd_ >= 0 && !readable_) Fail(EBADF, __LINE__);
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(errno, __LINE__);
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

void CFileEx::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail(errno, __LINE__, path_);
    // A zero result would otherwise repeat this loop forever, as `done` would not advance.
    if (put == 0) Fail(kShortWrite, __LINE__, path_);
    done += static_cast<uint32_t>(put);
  }
}

// pread() leaves the file position alone, so these reads don't disturb sequential Read() and
// Write() calls on the same object.
uint32_t CFileEx::ReadAt(uint64_t offset, void* buffer, uint32_t count) const {
  if (count == 0) return 0;
  if (fd_ >= 0 && !readable_) Fail(EBADF, __LINE__);
  // off_t is signed: an offset above INT64_MAX would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX)) Fail(EINVAL, __LINE__);
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(errno, __LINE__);
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

// Positioned counterpart of Write(): it continues after partial writes at offset + done. When it
// throws, the first `done` bytes may already be in the file.
void CFileEx::WriteAt(uint64_t offset, const void* buffer, uint32_t count) const {
  if (count == 0) return;
  if (offset > static_cast<uint64_t>(INT64_MAX)) Fail(EINVAL, __LINE__, path_);
  uint32_t done = 0;
  while (done < count) {
    ssize_t put =
        ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail(errno, __LINE__, path_);
    if (put == 0) Fail(kShortWrite, __LINE__, path_);
    done += static_cast<uint32_t>(put);
  }
}

// Drops the close error, unlike Close(), so it suits paths where an exception is unwanted.
void CFileEx::Abort() {
  CloseDescriptor();
  path_.clear();
}

void CFileEx::Flush() {
  if (fd_ < 0) return;
  if (::fsync(fd_) != 0) Fail(errno, __LINE__);
}

// The state is cleared before any throw, so a second Close() or the destructor finds nothing left
// to close.
void CFileEx::Close() {
  int error = CloseDescriptor();
  path_.clear();
  if (error != 0) Fail(error, __LINE__);
}
