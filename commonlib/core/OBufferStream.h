// OBufferStream: growing output buffer (request and response bodies, encodings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/core/OBaseStream.h"

class OBufferStream : public OBaseStream {
 public:
  static constexpr uint32_t kInitialCapacity = 65535;
  // Capacity allocated by the first write after Close or Reset.
  static constexpr uint32_t kRestartCapacity = 524288;

  OBufferStream();
  ~OBufferStream() override;
  OBufferStream(const OBufferStream&) = delete;
  OBufferStream& operator=(const OBufferStream&) = delete;

  // Appends; the capacity doubles until length + `length` + 10 fits. -1 (error pair
  // 1, ENOMEM) when the buffer would exceed 32-bit sizes.
  // With a limit set, a write that would hold more than `limit` bytes fails as well (error
  // pair 1, EFBIG) and writes nothing.
  int Write(const void* data, size_t length) override;
  void SetLimit(uint32_t limit) { limit_ = limit; }
  void Close() override;
  void Reset() override;

  const char* Data() const { return buffer_.get(); }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  std::string ToString() const { return std::string(buffer_.get() ? buffer_.get() : "", length_); }

 protected:
  // Makes room for `extra` more bytes; false when impossible.
  bool Reserve(size_t extra);
  char* WritePointer() { return buffer_.get() + length_; }
  void Advance(uint32_t count) { length_ += count; }

 private:
  std::unique_ptr<char[]> buffer_;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t limit_ = UINT32_MAX;
};
