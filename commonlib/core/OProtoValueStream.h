// OProtoValueStream: encoder of the binary ProtoValue encoding (kind byte, base-128
// varints, length-prefixed runs, strings as UTF-16LE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "commonlib/core/OBufferStream.h"

class ProtoValue;

class OProtoValueStream : public OBufferStream {
 public:
  using OBufferStream::Write;

  // Appends the varint; returns its size (1-10), -1 on failure.
  int WriteVarint(uint64_t value);
  // Varint of `length`, then the bytes; returns the total or -1.
  int WriteBytes(size_t length, const void* data);
  // Appends the encoding of `value`; returns the bytes written or -1.
  int Write(const ProtoValue& value);
};
