// Growing output buffer.
#include "commonlib/core/OBufferStream.h"

#include <cerrno>
#include <cstring>
#include <new>

// Collects bytes in one heap block. Write checks the limit, lets Reserve enlarge the block and
// then copies; a failed allocation becomes -1 and an error pair, not an exception.
OBufferStream::OBufferStream()
    : buffer_(new (std::nothrow) char[kInitialCapacity]), capacity_(buffer_ ? kInitialCapacity : 0) {}

OBufferStream::~OBufferStream() = default;

bool OBufferStream::Reserve(size_t extra) {
  // Added in 64 bits so the sum cannot wrap before the range check. With the 10 spare bytes, a
  // block of 65535 grows once the content would pass 65525.
  uint64_t needed = static_cast<uint64_t>(length_) + extra + 10;
  if (needed <= capacity_) return true;
  if (needed > UINT32_MAX) {
    SetError(1, ENOMEM);
    return false;
  }
  uint64_t capacity = capacity_ == 0 ? kRestartCapacity : capacity_;
  while (capacity < needed) capacity *= 2;
  // Doubling 2^31 gives 2^32, which the 32-bit capacity cannot hold; `needed` was checked above
  // and still fits.
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (!grown) {
    SetError(1, ENOMEM);
    return false;
  }
  if (length_ > 0) std::memcpy(grown.get(), buffer_.get(), length_);
  buffer_ = std::move(grown);
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

int OBufferStream::Write(const void* data, size_t length) {
  if (length > static_cast<size_t>(INT32_MAX)) {
    SetError(1, ENOMEM);
    return -1;
  }
  if (static_cast<uint64_t>(length_) + length > limit_) {
    // Nothing of an answer past the limit is kept: a cut-off body is no body.
    Close();
    SetError(1, EFBIG);
    return -1;
  }
  if (!Reserve(length)) return -1;
  if (length > 0) std::memcpy(buffer_.get() + length_, data, length);
  length_ += static_cast<uint32_t>(length);
  return static_cast<int>(length);
}

void OBufferStream::Close() {
  buffer_.reset();
  capacity_ = 0;
  length_ = 0;
}

void OBufferStream::Reset() { Close(); }
