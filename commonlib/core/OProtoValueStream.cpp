// Encoder of the binary ProtoValue form.
#include "commonlib/core/OProtoValueStream.h"

#include <bit>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/Utf16Text.h"

namespace {

// Encodes a value tree depth first: Write emits a kind byte, then the payload, and calls itself
// for elements and members. Integers, lengths and counts all go through the varint encoder. Output
// is appended as it is produced, so a failure part-way can leave an incomplete encoding in the
// buffer.
size_t EncodeVarint(uint64_t value, uint8_t* out) {
  size_t count = 0;
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  while (value >= 0x80) {
    out[count++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[count++] = static_cast<uint8_t>(value);
  return count;
}

}  // namespace

int OProtoValueStream::WriteVarint(uint64_t value) {
  // Ten bytes is the longest varint of a 64-bit value, so with that much room it is encoded in
  // place.
  if (Capacity() - Length() >= 10) {
    size_t count = EncodeVarint(value, reinterpret_cast<uint8_t*>(WritePointer()));
    Advance(static_cast<uint32_t>(count));
    return static_cast<int>(count);
  }
  uint8_t encoded[10];
  size_t count = EncodeVarint(value, encoded);
  return OBufferStream::Write(encoded, count);
}

int OProtoValueStream::WriteBytes(size_t length, const void* data) {
  int head = WriteVarint(length);
  if (head < 0) return -1;
  if (length == 0) return head;
  int body = OBufferStream::Write(data, length);
  if (body < 0) return -1;
  uint64_t total = static_cast<uint64_t>(head) + static_cast<uint64_t>(body);
  return total > INT32_MAX ? -1 : static_cast<int>(total);
}

int OProtoValueStream::Write(const ProtoValue& value) {
  uint32_t start = Length();
  uint8_t kind = static_cast<uint8_t>(value.type());
  if (kind > ProtoValue::TYPE_OBJECT || OBufferStream::Write(&kind, 1) != 1) return -1;
  int part = 0;
  switch (value.type()) {
    case ProtoValue::TYPE_NULL:
      break;
    case ProtoValue::TYPE_INTEGER:
      // The sign is not folded in: -1 becomes the largest unsigned value and takes ten bytes,
      // while 127 takes one.
      part = WriteVarint(static_cast<uint64_t>(value.integer()));
      break;
    case ProtoValue::TYPE_REAL: {
      uint8_t raw[8];
      uint64_t bits = std::bit_cast<uint64_t>(value.real());
      // Lowest byte first whatever the host's byte order; 1.0 ends in F0 3F.
      for (uint8_t& byte : raw) {
        byte = static_cast<uint8_t>(bits);
        bits >>= 8;
      }
      part = OBufferStream::Write(raw, sizeof raw);
      break;
    }
    case ProtoValue::TYPE_BYTES:
      part = WriteBytes(value.bytes().size(), value.bytes().data());
      break;
    case ProtoValue::TYPE_STRING: {
      std::string units = core::Utf8ToUtf16Le(value.string());
      // The length prefix counts bytes, not characters: "ab" is written with length 4.
      part = WriteBytes(units.size(), units.data());
      break;
    }
    case ProtoValue::TYPE_ARRAY:
      part = WriteVarint(value.size());
      for (const ProtoValue& element : value.array()) {
        // Stops at the first failure, before the next element could overwrite the -1 in `part`.
        if (part < 0) break;
        part = Write(element);
      }
      break;
    case ProtoValue::TYPE_OBJECT:
      part = WriteVarint(value.size());
      for (const auto& [key, member] : value.object()) {
        if (part < 0) break;
        std::string units = core::Utf8ToUtf16Le(key);
        part = WriteBytes(units.size(), units.data());
        if (part >= 0) part = Write(member);
      }
      break;
  }
  if (part < 0) return -1;
  // `part` holds only the last step's size, so the total comes from the buffer's growth.
  uint32_t written = Length() - start;
  return written > INT32_MAX ? -1 : static_cast<int>(written);
}
