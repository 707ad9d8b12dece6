// Input over a memory block.
#include "commonlib/core/IBufferStream.h"

#include <cstring>

// Reads advance a position through one block until it reaches the size; Close zeroes both, so
// later reads return 0.
IBufferStream::IBufferStream(const void* data, uint32_t length, bool copy) : size_(data ? length : 0) {
  if (size_ == 0) return;
  if (!copy) {
    data_ = static_cast<const uint8_t*>(data);
    return;
  }
  auto* owned = new uint8_t[size_];
  std::memcpy(owned, data, size_);
  data_ = owned;
  owned_ = true;
}

IBufferStream::~IBufferStream() { Close(); }

int IBufferStream::Read(void* buffer, size_t length) {
  if (position_ == size_) return 0;
  // All or nothing: with 3 bytes left, a request for 4 returns -1 and the 3 stay readable.
  if (length > Remaining() || length > static_cast<size_t>(INT32_MAX)) return -1;
  if (length > 0) std::memcpy(buffer, data_ + position_, length);
  position_ += static_cast<uint32_t>(length);
  return static_cast<int>(length);
}

void IBufferStream::Close() {
  if (owned_) delete[] data_;
  data_ = nullptr;
  owned_ = false;
  size_ = 0;
  position_ = 0;
}
