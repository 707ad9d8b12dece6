// IBufferStream: input over a memory block, either copied and owned or read in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commonlib/core/IBaseStream.h"

class IBufferStream : public IBaseStream {
 public:
  // With `copy` the bytes are copied and owned; without it the caller keeps `data`
  // alive for the stream's lifetime.
  IBufferStream(const void* data, uint32_t length, bool copy);
  ~IBufferStream() override;
  IBufferStream(const IBufferStream&) = delete;
  IBufferStream& operator=(const IBufferStream&) = delete;

  // All `length` bytes, 0 at the end of the data, -1 (reading nothing) when fewer remain.
  int Read(void* buffer, size_t length) override;
  uint64_t GetSize() override { return size_; }
  // Releases owned data; the stream is then empty.
  void Close() override;

  uint32_t Position() const { return position_; }
  uint32_t Remaining() const { return size_ - position_; }

 protected:
  const uint8_t* Data() const { return data_; }
  void SetPosition(uint32_t position) { position_ = position; }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  bool owned_ = false;
};
