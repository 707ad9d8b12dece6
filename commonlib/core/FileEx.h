// CFileEx: thin RAII wrapper over a POSIX file descriptor with the flag bits of a
// classic framework file class. Open reports failure as false plus an optional
// error record; every other failing operation throws CFileExException whose code
// is the errno value (ENOENT = 2, as "file not found").
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/core/FileExException.h"

// Seek origins.
inline constexpr int FILE_BEGIN = 0;
inline constexpr int FILE_CURRENT = 1;
inline constexpr int FILE_END = 2;

class CFileEx {
 public:
  // Open flag bits.
  enum : uint32_t {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    modeNoAccess = 0x0003,
    shareExclusive = 0x0010,  // sharing bits are accepted and have no effect here
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,   // close-on-exec
    modeCreate = 0x1000,      // alone: create or truncate
    modeNoTruncate = 0x2000,  // with modeCreate: open or create, keep the content
    typeBinary = 0x8000,      // ignored
    modeNoFollow = 0x100000,  // a symbolic link as the last component makes Open fail
  };
  // Code of a write that stored fewer bytes than asked.
  static constexpr int32_t kShortWrite = -12;

  CFileEx();
  // Closes a still-open file; a failing close is logged, never thrown.
  virtual ~CFileEx();
  CFileEx(const CFileEx&) = delete;
  CFileEx& operator=(const CFileEx&) = delete;

  virtual int64_t GetPosition();
  // Opens `path` (UTF-8). On failure returns false and, when `error` is given, sets
  // its code to errno and its message to "INVALID_HANDLE_VALUE". Never throws.
  virtual bool Open(const std::string& path, uint32_t flags, CFileExException* error = nullptr);
  // `method` is FILE_BEGIN, FILE_CURRENT or FILE_END; returns the new position.
  virtual int64_t Seek(int64_t offset, int method);
  // Sets the length and leaves the position there. Growing reserves the disk space
  // (from `reserveFrom` on) first, so a full disk fails here and not in a later write.
  virtual void SetLength(int64_t length, int64_t reserveFrom = 0);
  // The length; the position is unchanged.
  virtual int64_t GetLength();
  // Reads up to `count` bytes at the position; fewer only at the end of the file.
  virtual uint32_t Read(void* buffer, uint32_t count);
  // Writes all `count` bytes at the position.
  virtual void Write(const void* buffer, uint32_t count);
  // Closes without reporting anything.
  virtual void Abort();
  // Forces written data to the disk (fsync).
  virtual void Flush();
  // Closes; throws only when closing the descriptor failed. Nothing when not open.
  virtual void Close();

  // Positioned I/O: neither uses nor moves the file position. Several threads may
  // call these at once for disjoint ranges of one open file, as long as no Open,
  // Close or Abort runs at the same time.
  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count) const;
  void WriteAt(uint64_t offset, const void* buffer, uint32_t count) const;

  bool IsOpen() const { return fd_ >= 0 && open_; }
  // The descriptor, -1 when none is open.
  int GetHandle() const { return fd_; }
  const std::string& GetFilePath() const { return path_; }

 private:
  [[noreturn]] void Fail(int32_t code, int line, const std::string& message = {}) const;
  int CloseDescriptor();

  int fd_ = -1;
  bool open_ = false;
  bool readable_ = false;  // false for the "no access" mode, which still opens a descriptor
  std::string path_;
};
