// IBaseStream: byte input.
#pragma once

#include <cstddef>
#include <cstdint>

class IBaseStream {
 public:
  virtual ~IBaseStream() = default;
  // Bytes read, 0 at the end of the data, -1 on error.
  virtual int Read(void* buffer, size_t length) = 0;
  // Total size of the input.
  virtual uint64_t GetSize() = 0;
  virtual void Close() = 0;
};
