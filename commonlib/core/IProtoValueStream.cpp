// Decoder of the binary ProtoValue form. Every count and length is checked against
// the bytes that remain before anything is allocated, and nesting is bounded, so a
// truncated or hostile file costs at most memory proportional to its size.
#include "commonlib/core/IProtoValueStream.h"

#include <bit>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/Utf16Text.h"

int IProtoValueStream::ReadVarint(uint64_t& value) {
  uint32_t left = Remaining();
  if (left == 0) return 0;
  const uint8_t* at = Data() + Position();
  uint64_t result = 0;
  for (uint32_t i = 0; i < 10 && i < left; ++i) {
    result |= static_cast<uint64_t>(at[i] & 0x7F) << (7 * i);
    if (!(at[i] & 0x80)) {
      value = result;
      SetPosition(Position() + i + 1);
      return static_cast<int>(i + 1);
    }
  }
  return -1;  // ran out of data, or a tenth byte still continues
}

int IProtoValueStream::ReadBytes(void* buffer, uint64_t& length) {
  uint32_t start = Position();
  uint64_t wanted = 0;
  int head = ReadVarint(wanted);
  if (head <= 0) return head;
  if (!buffer) {
    length = wanted;
    SetPosition(start);
    return 0;
  }
  if (wanted > Remaining() || wanted > length) {
    SetPosition(start);
    return -1;
  }
  if (wanted > 0) IBufferStream::Read(buffer, static_cast<size_t>(wanted));
  length = wanted;
  return static_cast<int>(Position() - start);
}

int IProtoValueStream::ReadRun(std::string& out) {
  uint64_t length = 0;
  int head = ReadVarint(length);
  if (head <= 0) return head;
  if (length > Remaining()) return -1;
  out.assign(reinterpret_cast<const char*>(Data() + Position()), static_cast<size_t>(length));
  SetPosition(Position() + static_cast<uint32_t>(length));
  return head + static_cast<int>(length);
}

int IProtoValueStream::Read(ProtoValue& value) {
  truncated_ = false;
  return ReadValue(value, 0);
}

int IProtoValueStream::ReadValue(ProtoValue& value, int depth) {
  uint32_t start = Position();
  uint8_t kind = 0;
  int got = IBufferStream::Read(&kind, 1);
  if (got <= 0) return got;
  switch (kind) {
    case ProtoValue::TYPE_NULL:
      value.clear();
      break;
    case ProtoValue::TYPE_INTEGER: {
      uint64_t number = 0;
      if (ReadVarint(number) <= 0) return -1;
      value = static_cast<int64_t>(number);
      break;
    }
    case ProtoValue::TYPE_REAL: {
      uint8_t raw[8];
      if (IBufferStream::Read(raw, sizeof raw) != static_cast<int>(sizeof raw)) return -1;
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | raw[i];
      value = std::bit_cast<double>(bits);
      break;
    }
    case ProtoValue::TYPE_BYTES:
    case ProtoValue::TYPE_STRING: {
      std::string run;
      int read = ReadRun(run);
      if (read < 0) return -1;
      if (read == 0) truncated_ = true;  // the data ended right after the kind byte
      if (kind == ProtoValue::TYPE_BYTES) {
        value = ProtoValue(run.data(), run.size());
      } else {
        value = ProtoValue(core::Utf16LeToUtf8(run.data(), run.size() / 2));
      }
      break;
    }
    case ProtoValue::TYPE_ARRAY:
    case ProtoValue::TYPE_OBJECT: {
      if (depth >= kMaxDepth) return -1;
      int read = kind == ProtoValue::TYPE_ARRAY ? ReadArray(value, depth + 1) : ReadObject(value, depth + 1);
      if (read < 0) return -1;
      break;
    }
    default:
      return -1;
  }
  uint32_t consumed = Position() - start;
  return consumed > INT32_MAX ? -1 : static_cast<int>(consumed);
}

// Elements are appended as they arrive: when the data ends early the elements read so
// far stay. No storage is reserved from the count; each element costs input bytes.
int IProtoValueStream::ReadArray(ProtoValue& value, int depth) {
  uint64_t count = 0;
  int head = ReadVarint(count);
  if (head < 0) return -1;
  if (head == 0) {
    truncated_ = true;
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    ProtoValue element;
    int read = ReadValue(element, depth);
    if (read < 0) return -1;
    if (read == 0) {
      truncated_ = true;
      break;
    }
    if (value.type() != ProtoValue::TYPE_ARRAY) value.clear();
    value.append(std::move(element));
  }
  return 1;
}

int IProtoValueStream::ReadObject(ProtoValue& value, int depth) {
  uint64_t count = 0;
  int head = ReadVarint(count);
  if (head < 0) return -1;
  if (head == 0) {
    truncated_ = true;
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    std::string units;
    int read = ReadRun(units);
    if (read < 0) return -1;
    if (read == 0) {
      truncated_ = true;
      break;
    }
    // The key is the text up to its first zero code unit.
    size_t length = units.size() / 2;
    for (size_t u = 0; u < length; ++u) {
      if (units[2 * u] == 0 && units[2 * u + 1] == 0) {
        length = u;
        break;
      }
    }
    std::string key = core::Utf16LeToUtf8(units.data(), length);
    ProtoValue member;
    read = ReadValue(member, depth);
    if (read < 0) return -1;
    if (read == 0) {
      truncated_ = true;
      break;
    }
    if (value.type() != ProtoValue::TYPE_OBJECT) value.clear();
    value[key] = std::move(member);
  }
  return 1;
}
