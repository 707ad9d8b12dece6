// CLMDownloadFileIO: the body sink of one range request. Writes the response body into
// the task's data file with positioned writes, from the block's resume point up to the
// block's last byte and never beyond. The end can be lowered while the request runs
// (a faster source takes over the rest of the block), and raised up to the last byte
// the request asks for while the writer has not stopped there (the run is extended).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/OBaseStream.h"

class CLMDownloadFileIO : public OBaseStream {
 public:
  CLMDownloadFileIO() = default;
  ~CLMDownloadFileIO() override = default;

  // Opens the data file for bytes starting at `position`; the writer refuses any byte
  // past `lastByte` (the block's last byte). A request asking up to `requestLast`, past
  // the block, stops at the block's end as at a lowered end, unless RaiseTo moved it.
  // False with the error pair set on failure.
  bool Open(const std::string& path, uint64_t position, uint64_t lastByte, uint64_t requestLast = 0);
  // Writes all of `length` at the next position, or returns -1: not open (3, 2001),
  // file system refused (1, errno), bytes past the block's end (3, 2009) — the part
  // that still fits is written first — or the response was discarded (3, 2008).
  // At a lowered end it writes what fits and returns that count, without an error:
  // the transfer stops there and the block is complete.
  // Called on the transfer worker thread.
  int Write(const void* data, size_t length) override;
  // Lowers the end (first byte not to write) to `end`, but never below the next
  // position nor above the current end; returns the end in force. Any thread.
  // A lowered end is final: it is never raised again.
  uint64_t ShrinkTo(uint64_t end);
  // Raises the end (first byte not to write) to `end`, never past the request's last
  // byte, and not once the writer has stopped the transfer at its end; returns the end
  // in force. Any thread.
  uint64_t RaiseTo(uint64_t end);
  // The end was lowered and everything up to it is written.
  bool ReachedLoweredEnd() const;
  // Closes the file and clears the error pair.
  void Close() override;
  // The transfer discards the body when a range request is answered with the whole
  // file: such bytes must not land in the block, so every later write is refused.
  void Reset() override;

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& GetPath() const { return path_; }
  // Bytes this writer has put into the file since Open; read on the main thread after
  // the transfer has ended.
  uint64_t Written() const { return written_.load(std::memory_order_acquire); }

 private:
  // The write and the end it is checked against must not interleave with ShrinkTo:
  // a byte past a lowered end would be written by both sources.
  mutable std::mutex mutex_;
  std::string path_;
  CFileEx file_;
  uint64_t position_ = 0;
  // One past the last byte that may be written; a block ending at the top of the
  // 64-bit range loses its very last byte, which no file can have anyway.
  uint64_t end_ = 0;
  // One past the request's last byte: how far the end may be raised.
  uint64_t ceiling_ = 0;
  bool lowered_ = false;
  // A write was cut short at the end: the transfer stops, the end cannot move any more.
  bool cut_ = false;
  bool discarded_ = false;
  std::atomic<uint64_t> written_{0};
};
