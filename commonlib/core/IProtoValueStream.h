// IProtoValueStream: decoder of the binary ProtoValue encoding. Input comes from
// files on disk, so nothing in it is trusted: no count or length allocates more than
// the remaining data can hold, nesting is bounded, and every path ends.
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/core/IBufferStream.h"

class ProtoValue;

class IProtoValueStream : public IBufferStream {
 public:
  // Deepest nesting of arrays and objects accepted; deeper data is malformed.
  static constexpr int kMaxDepth = 64;

  using IBufferStream::IBufferStream;
  using IBufferStream::Read;

  // Bytes consumed (1-10), 0 at the end of the data, -1 (consuming nothing) when malformed.
  int ReadVarint(uint64_t& value);
  // Varint length, then that many bytes into `buffer` (which must hold `length` bytes;
  // on entry `length` is its capacity). Returns the bytes consumed, -1 on failure.
  // Without a buffer: reports the length, restores the position and returns 0.
  int ReadBytes(void* buffer, uint64_t& length);
  // Decodes one value: bytes consumed, 0 at the end of the data, -1 when malformed.
  int Read(ProtoValue& value);

  // Whether the last Read stopped early because the data ended inside an array or object.
  bool Truncated() const { return truncated_; }

 private:
  int ReadValue(ProtoValue& value, int depth);
  int ReadArray(ProtoValue& value, int depth);
  int ReadObject(ProtoValue& value, int depth);
  // Reads a length-prefixed run into `out`; -1 when the length exceeds the data.
  int ReadRun(std::string& out);

  bool truncated_ = false;
};
