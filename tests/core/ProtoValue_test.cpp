// The value type: accessor rules and the byte-exact binary encoding.
#include "commonlib/core/ProtoValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/core/IProtoValueStream.h"
#include "commonlib/core/OProtoValueStream.h"

namespace {

// Checks the value type and its binary form, in which a kind byte is followed by a payload that
// depends on the kind. One table of values with exact bytes drives encoding and decoding. Handmade
// byte strings then take the decoder through malformed, shortened, oversized and deeply nested
// input. Both ways in are used: the stream's Read, which returns a byte count or an error number,
// and ProtoValueFromBytes, which returns a bool and can report truncation. The last tests cover
// the accessors, whose misuse throws ProtoValueException with a code.
std::string Bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  // Room for two digits, a space and the terminator. The loop variable must be unsigned: a signed
  // 0xFF would widen to -1 and print as eight digits.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Returns the exception f throws, by value. Without one the test is marked as failed and a code 0
// exception is returned, so callers can still compare fields.
template <typename F>
ProtoValueException CatchProtoValue(F&& f) {
  try {
    f();
  } catch (const ProtoValueException& e) {
    return e;
  }
  ADD_FAILURE() << "no ProtoValueException";
  return ProtoValueException(0, "");
}

// b is added before a, and a holds an explicit null, so an encoder must sort the keys and still
// write the null member.
ProtoValue Object2() {
  ProtoValue v;
  v["b"] = 1;
  v["a"] = ProtoValue();
  return v;
}

struct EncodingCase {
  const char* name;
  ProtoValue value;
  std::string bytes;
};

std::vector<EncodingCase> EncodingCases() {
  ProtoValue nested;
  nested.append(1);
  nested.append("x");
  // Integers are varints with the low seven bits first: 300 gives 0x2C with the continuation bit,
  // AC, then 02. Negative numbers use their 64-bit pattern, so -1 takes ten bytes. String lengths
  // count bytes of little-endian UTF-16, so ab has length 4.
  return {
      {"null", ProtoValue(), Bytes({0x00})},
      {"zero", ProtoValue(0), Bytes({0x01, 0x00})},
      {"300", ProtoValue(300), Bytes({0x01, 0xAC, 0x02})},
      {"minus one", ProtoValue(-1), Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"int64 max", ProtoValue(INT64_MAX), Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"real 1.5", ProtoValue(1.5), Bytes({0x02, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"bytes", ProtoValue("\x01\x00\xFF", 3), Bytes({0x03, 0x03, 0x01, 0x00, 0xFF})},
      {"string ab", ProtoValue("ab"), Bytes({0x04, 0x04, 0x61, 0x00, 0x62, 0x00})},
      {"string cjk", ProtoValue("中"), Bytes({0x04, 0x02, 0x2D, 0x4E})},
      {"string astral", ProtoValue("\xF0\x9F\x98\x80"), Bytes({0x04, 0x04, 0x3D, 0xD8, 0x00, 0xDE})},
      {"empty string", ProtoValue(""), Bytes({0x04, 0x00})},
      {"array", nested, Bytes({0x05, 0x02, 0x01, 0x01, 0x04, 0x02, 0x78, 0x00})},
      {"object in key order", Object2(), Bytes({0x06, 0x02, 0x02, 0x61, 0x00, 0x00, 0x02, 0x62, 0x00, 0x01, 0x01})},
  };
}

}  // namespace

TEST(ProtoValueEncoding, VectorsAreByteExactAndRoundTrip) {
  for (const EncodingCase& c : EncodingCases()) {
    std::string out;
    ASSERT_TRUE(ProtoValueToBytes(c.value, out)) << c.name;
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.name;
    ProtoValue back;
    ASSERT_TRUE(ProtoValueFromBytes(c.bytes, back)) << c.name;
    EXPECT_EQ(back, c.value) << c.name;
    // Read returns the bytes consumed, so equality with the full size shows that nothing was left
    // over.
    IProtoValueStream in(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false);
    ProtoValue again;
    EXPECT_EQ(in.Read(again), static_cast<int>(c.bytes.size())) << c.name;
  }
}

TEST(ProtoValueEncoding, EmptyArrayEncodesButDecodesToNull) {
  std::string out;
  // Empty containers do not survive a round trip: the kind byte is written, but decoding yields
  // null. The vector table therefore has none.
  ASSERT_TRUE(ProtoValueToBytes(ProtoValue(ProtoValue::TYPE_ARRAY), out));
  EXPECT_EQ(out, Bytes({0x05, 0x00}));
  ProtoValue back;
  EXPECT_TRUE(ProtoValueFromBytes(out, back));
  EXPECT_EQ(back.type(), ProtoValue::TYPE_NULL);
  ASSERT_TRUE(ProtoValueToBytes(ProtoValue(ProtoValue::TYPE_OBJECT), out));
  EXPECT_EQ(out, Bytes({0x06, 0x00}));
}

TEST(ProtoValueEncoding, KeysSortAsUtf16CodeUnits) {
  // U+FF21 sorts after U+1F600 in UTF-16 (D83D < FF21) although its UTF-8 sorts first.
  ProtoValue v;
  v["\xEF\xBC\xA1"] = 1;
  v["\xF0\x9F\x98\x80"] = 2;
  v["z"] = 3;
  std::string out;
  ASSERT_TRUE(ProtoValueToBytes(v, out));
  // Expected order is z (007A), U+1F600 (D83D DE00), U+FF21 (FF21). Each key is a byte length,
  // then its UTF-16 bytes, then the value.
  EXPECT_EQ(Hex(out), Hex(Bytes({0x06, 0x03, 0x02, 0x7A, 0x00, 0x01, 0x03,  //
                                 0x04, 0x3D, 0xD8, 0x00, 0xDE, 0x01, 0x02,  //
                                 0x02, 0x21, 0xFF, 0x01, 0x01})));
}

TEST(ProtoValueEncoding, WriteVarintSizes) {
  // Each byte carries seven bits, so 127 fits in one and 16383 in two. Nine bytes hold 63 bits, so
  // a value with bit 63 set needs a tenth.
  struct {
    uint64_t value;
    int size;
  } cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {UINT64_MAX, 10}, {1ull << 63, 10}};
  for (auto c : cases) {
    OProtoValueStream out;
    EXPECT_EQ(out.WriteVarint(c.value), c.size) << c.value;
    // The reader borrows the writer's buffer, so out must outlive it and stay unchanged meanwhile.
    IProtoValueStream in(out.Data(), out.Length(), false);
    uint64_t back = 0;
    EXPECT_EQ(in.ReadVarint(back), c.size);
    EXPECT_EQ(back, c.value);
  }
}

TEST(ProtoValueDecoding, MalformedAndTruncatedInputs) {
  // Kinds run from 0 to 6. Ten varint bytes already cover 64 bits, so a continuation bit on the
  // tenth is refused. Lengths have to be checked against the bytes that remain, even one as large
  // as 2^63 - 1.
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  } cases[] = {
      {"empty", "", 0},
      {"kind 7", Bytes({0x07}), -1},
      {"kind 255", Bytes({0xFF}), -1},
      {"integer without varint", Bytes({0x01}), -1},
      {"varint runs off the end", Bytes({0x01, 0x80, 0x80}), -1},
      {"eleven-byte varint", Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}), -1},
      {"real short", Bytes({0x02, 0, 0, 0}), -1},
      {"bytes longer than data", Bytes({0x03, 0x05, 0x01}), -1},
      {"bytes with huge length", Bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1},
      {"string longer than data", Bytes({0x04, 0x04, 0x61}), -1},
      {"bad element", Bytes({0x05, 0x02, 0x01, 0x01, 0x09}), -1},
      {"bad member", Bytes({0x06, 0x01, 0x02, 0x61, 0x00, 0x08}), -1},
      {"key longer than data", Bytes({0x06, 0x01, 0x09, 0x61}), -1},
  };
  for (const Case& c : cases) {
    IProtoValueStream in(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false);
    ProtoValue v;
    EXPECT_EQ(in.Read(v), c.result) << c.name;
    // Read tells no data (0) from bad data (-1), while ProtoValueFromBytes returns false for both.
    ProtoValue fresh;
    EXPECT_FALSE(ProtoValueFromBytes(c.bytes, fresh)) << c.name;
  }
}

TEST(ProtoValueDecoding, VarintAtEndConsumesNothing) {
  std::string bytes = Bytes({0x80, 0x80});
  IProtoValueStream in(bytes.data(), 2, false);
  // Both bytes announce a continuation that never comes. The 7 shows that a failed read leaves the
  // output as untouched as the position.
  uint64_t value = 7;
  EXPECT_EQ(in.ReadVarint(value), -1);
  EXPECT_EQ(in.Position(), 0u);
  EXPECT_EQ(value, 7u);
}

TEST(ProtoValueDecoding, DataEndingEarlyKeepsWhatWasRead) {
  // Array of 3 announced, two present.
  std::string bytes = Bytes({0x05, 0x03, 0x01, 0x01, 0x01, 0x02});
  ProtoValue v;
  bool truncated = false;
  // The data ends between elements, which counts as truncated and keeps the two already read.
  // Ending inside a value, such as an integer without its varint, is malformed instead.
  ASSERT_TRUE(ProtoValueFromBytes(bytes, v, &truncated));
  EXPECT_TRUE(truncated);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].integer(), 2);

  // Object whose second key is missing.
  bytes = Bytes({0x06, 0x02, 0x02, 0x61, 0x00, 0x01, 0x05});
  ProtoValue o;
  ASSERT_TRUE(ProtoValueFromBytes(bytes, o, &truncated));
  EXPECT_TRUE(truncated);
  EXPECT_EQ(o.size(), 1u);
  EXPECT_EQ(o["a"].integer(), 5);

  // Strings and byte strings cut right after the kind byte are empty.
  ProtoValue s;
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x04}), s));
  EXPECT_EQ(s.type(), ProtoValue::TYPE_STRING);
  EXPECT_EQ(s.string(), "");
  ProtoValue b;
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x03}), b));
  EXPECT_EQ(b.type(), ProtoValue::TYPE_BYTES);

  // A complete value is not reported as truncated; trailing bytes are ignored.
  ProtoValue whole;
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x01, 0x05, 0xAA, 0xBB}), whole, &truncated));
  // The flag was still true from the object above, so the call has to clear it, not only set it.
  EXPECT_FALSE(truncated);
  EXPECT_EQ(whole.integer(), 5);
}

TEST(ProtoValueDecoding, KeysStopAtZeroAndOddStringBytesAreDropped) {
  ProtoValue v;
  // The key is six bytes long: a, a zero unit, b. Its name ends at the zero, but all six bytes
  // must be consumed or the value 9 would be read from the wrong place.
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x06, 0x01, 0x06, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x01, 0x09}), v));
  EXPECT_TRUE(v.contains("a"));
  EXPECT_EQ(v["a"].integer(), 9);
  ProtoValue s;
  // Three bytes make one whole UTF-16 unit and a half; the spare 0x62 is dropped.
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x04, 0x03, 0x61, 0x00, 0x62}), s));
  EXPECT_EQ(s.string(), "a");
  // A later entry with the same key replaces the earlier one.
  ProtoValue d;
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x06, 0x02, 0x02, 0x61, 0x00, 0x01, 0x01, 0x02, 0x61, 0x00, 0x01, 0x02}), d));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d["a"].integer(), 2);
}

TEST(ProtoValueDecoding, HugeCountsCostOnlyTheBytesPresent) {
  // An array announcing 2^63 elements with only three present ends at the data's end.
  std::string bytes = Bytes({0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00, 0x00, 0x00});
  ProtoValue v;
  // Each 0x00 after the count is a complete null element. Memory must not be reserved from the
  // announced count, which no allocation could meet.
  ASSERT_TRUE(ProtoValueFromBytes(bytes, v));
  EXPECT_EQ(v.size(), 3u);
  // The count is 2^32 - 1, but the two zero bytes hold just one member: an empty key with a null
  // value.
  bytes = Bytes({0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00});
  ProtoValue o;
  ASSERT_TRUE(ProtoValueFromBytes(bytes, o));
  EXPECT_EQ(o.size(), 1u);
  EXPECT_TRUE(o.contains(""));
}

TEST(ProtoValueDecoding, NestingIsBounded) {
  // Wraps the integer 7 in depth arrays of one element each; depth 2 gives 05 01 05 01 01 07.
  auto nested = [](int depth) {
    std::string bytes;
    for (int i = 0; i < depth; ++i) bytes += Bytes({0x05, 0x01});
    bytes += Bytes({0x01, 0x07});
    return bytes;
  };
  ProtoValue ok;
  ASSERT_TRUE(ProtoValueFromBytes(nested(IProtoValueStream::kMaxDepth), ok));
  const ProtoValue* inner = &ok;
  for (int i = 0; i < IProtoValueStream::kMaxDepth; ++i) inner = &inner->at(0);
  EXPECT_EQ(inner->integer(), 7);
  ProtoValue deep;
  // The limit itself is still accepted and one level more is not. The million levels below must
  // stop at the same bound, since recursion that followed the input could exhaust the stack.
  EXPECT_FALSE(ProtoValueFromBytes(nested(IProtoValueStream::kMaxDepth + 1), deep));
  ProtoValue bomb;
  EXPECT_FALSE(ProtoValueFromBytes(nested(1000000), bomb));
}

TEST(ProtoValueDecoding, ReadBytesPeeksWithoutABuffer) {
  std::string bytes = Bytes({0x03, 0x61, 0x62, 0x63});
  IProtoValueStream in(bytes.data(), 4, false);
  uint64_t length = 0;
  // With a null buffer the call only reports the length and leaves the position alone, so a caller
  // can size its buffer and call again.
  EXPECT_EQ(in.ReadBytes(nullptr, length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(in.Position(), 0u);
  char buffer[3];
  // length goes in as the buffer's capacity. The result 4 counts the length byte as well as the
  // three data bytes.
  length = sizeof buffer;
  EXPECT_EQ(in.ReadBytes(buffer, length), 4);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // A buffer smaller than the run is refused, not overrun.
  IProtoValueStream again(bytes.data(), 4, false);
  length = 2;
  EXPECT_EQ(again.ReadBytes(buffer, length), -1);
}

TEST(ProtoValueDecoding, NonFreshTargetOfAnotherKindIsReplaced) {
  ProtoValue v(5);
  // The container holds one null element because an empty one would decode to null and hide the
  // kind.
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x05, 0x01, 0x00}), v));
  EXPECT_EQ(v.type(), ProtoValue::TYPE_ARRAY);
  ProtoValue o("text");
  ASSERT_TRUE(ProtoValueFromBytes(Bytes({0x06, 0x01, 0x00, 0x00}), o));
  EXPECT_EQ(o.type(), ProtoValue::TYPE_OBJECT);
  EXPECT_TRUE(o.contains(""));
}

TEST(ProtoValueAccess, IndexAppendsAtSizeAndThrowsBeyond) {
  ProtoValue v;
  // An index equal to the size appends, so the array grows one step at a time. The bare v[2] below
  // appends a null without any assignment.
  v[0] = 1;
  v[1] = 2;
  v[2];
  EXPECT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[2].isNull());
  // With three elements, index 3 would append; 4 is the first to throw.
  ProtoValueException e = CatchProtoValue([&] { v[4]; });
  EXPECT_EQ(e.GetCode(), 1);
  EXPECT_EQ(e.GetMessage(), "ProtoValue operator[int] out of range");
  EXPECT_EQ(e.GetSourceFile(), ".\\core\\ProtoValue");
  EXPECT_EQ(CatchProtoValue([&] { v[-1]; }).GetCode(), 1);
  ProtoValue integer(3);
  // A value that is not an array gives the same code as a bad index, so code 1 alone does not tell
  // them apart.
  EXPECT_EQ(CatchProtoValue([&] { integer[0]; }).GetCode(), 1);
  EXPECT_EQ(CatchProtoValue([&] { integer.append(1); }).GetCode(), 1);
}

TEST(ProtoValueAccess, KeyAccessInsertsOnlyWhenMutable) {
  ProtoValue v;
  // Merely looking up a key on a mutable value inserts it, and turns a null into an object.
  v["k"];
  EXPECT_EQ(v.type(), ProtoValue::TYPE_OBJECT);
  EXPECT_TRUE(v.contains("k"));
  EXPECT_FALSE(v.contains("x"));
  // Through a const reference the other overload runs: a missing key gives null and inserts
  // nothing. On a const integer it gives null too, where the mutable form throws on a wrong type.
  const ProtoValue& cv = v;
  EXPECT_TRUE(cv["x"].isNull());
  EXPECT_FALSE(v.contains("x"));
  const ProtoValue integer(4);
  EXPECT_TRUE(integer["x"].isNull());
  EXPECT_FALSE(integer.contains("x"));
  // Keys end at their first zero character.
  v[std::string("k\0tail", 6)] = 5;
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v["k"].integer(), 5);
  EXPECT_TRUE(v.contains(std::string("k\0other", 7)));
  ProtoValue array;
  array.append(1);
  ProtoValueException e = CatchProtoValue([&] { array["k"]; });
  EXPECT_EQ(e.GetCode(), 2);
  EXPECT_EQ(e.GetMessage(), "ProtoValue operator[string] wrong type");
}

TEST(ProtoValueAccess, TypedAccessors) {
  ProtoValue null;
  EXPECT_EQ(null.integer(), 0);
  EXPECT_EQ(null.real(), 0.0);
  EXPECT_EQ(null.string(), "");
  null.integer() = 99;  // lands in scratch, never in the value or a shared constant
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.integer(), 0);
  // The cast selects the const accessor, which must not see the 99 written above either.
  EXPECT_EQ(static_cast<const ProtoValue&>(null).integer(), 0);

  struct {
    ProtoValue value;
    int which;  // 0 integer, 1 real, 2 string
    const char* text;
  } wrong[] = {
      {ProtoValue(1), 1, "ProtoValue::real wrong type"},        {ProtoValue(1.0), 0, "ProtoValue::integer wrong type"},
      {ProtoValue("s"), 0, "ProtoValue::integer wrong type"},   {ProtoValue(2), 2, "ProtoValue::string wrong type"},
      {ProtoValue("b", 1), 2, "ProtoValue::string wrong type"},
  };
  for (auto& c : wrong) {
    ProtoValueException e = CatchProtoValue([&] {
      if (c.which == 0) c.value.integer();
      if (c.which == 1) c.value.real();
      if (c.which == 2) c.value.string();
    });
    EXPECT_EQ(e.GetCode(), 3) << c.text;
    EXPECT_EQ(e.GetMessage(), c.text);
  }
  ProtoValue n(7);
  // The accessor returns a reference into the value, so compound assignment changes it in place.
  n.integer() += 1;
  EXPECT_EQ(n.integer(), 8);
  ProtoValue s("a");
  s.string() += "b";
  EXPECT_EQ(s.string(), "ab");
}

TEST(ProtoValueAccess, ConstructionKindsAndOwnership) {
  EXPECT_EQ(ProtoValue(int32_t{-5}).integer(), -5);
  // The unsigned value keeps its bits, and all ones read as -1.
  EXPECT_EQ(ProtoValue(UINT64_MAX).integer(), -1);
  EXPECT_EQ(ProtoValue(std::string("s")).type(), ProtoValue::TYPE_STRING);
  EXPECT_EQ(ProtoValue("a\0b", 3).bytes(), std::string("a\0b", 3));
  for (int kind = 0; kind <= 6; ++kind) {
    ProtoValue v(static_cast<ProtoValue::Type>(kind));
    EXPECT_EQ(v.type(), kind);
    EXPECT_EQ(v.size(), 0u);
  }
  ProtoValue original;
  original["list"].append("x");
  ProtoValue copy = original;
  // Changing a nested element of the copy must not reach the original, so copying has to go
  // through all levels.
  copy["list"][0].string() = "changed";
  EXPECT_EQ(original["list"][0].string(), "x");
  copy = copy;  // self-assignment keeps the content
  EXPECT_EQ(copy["list"][0].string(), "changed");
  ProtoValue element;
  element.append(1);
  // The argument refers into the array being extended, so its value must be taken before growth
  // can move the storage.
  element.append(element[0]);  // appending an element of the same array
  EXPECT_EQ(element[1].integer(), 1);
  original.clear();
  EXPECT_TRUE(original.isNull());
  EXPECT_EQ(original.size(), 0u);
}
