// ProtoValue: the program's dynamic value (null, 64-bit integer, double, byte string,
// string, array, object). Strings and object keys are UTF-8 in memory; the binary
// encoding (OProtoValueStream / IProtoValueStream) stores them as UTF-16LE.
// Misused accessors throw ProtoValueException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commonlib/core/ProtoValueException.h"

// Object keys sort as UTF-16 code units, so the encoding lists entries in the
// same order whatever the in-memory text form.
struct ProtoValueKeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class ProtoValue {
 public:
  enum Type : int {
    TYPE_NULL = 0,
    TYPE_INTEGER = 1,
    TYPE_REAL = 2,
    TYPE_BYTES = 3,
    TYPE_STRING = 4,
    TYPE_ARRAY = 5,
    TYPE_OBJECT = 6,
  };
  using Array = std::vector<ProtoValue>;
  using Object = std::map<std::string, ProtoValue, ProtoValueKeyLess>;

  // Null.
  ProtoValue() {}
  // The empty value of a kind: null, 0, 0.0, "" (bytes), "" (string), [], {}.
  explicit ProtoValue(Type type);
  // Integer from any integral type (sign-extended; unsigned 64-bit keeps its bit pattern).
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  ProtoValue(T value) : type_(TYPE_INTEGER) {
    payload_.integer = static_cast<int64_t>(value);
  }
  ProtoValue(double value);
  // String (UTF-8 text).
  ProtoValue(const std::string& text);
  ProtoValue(const char* text);
  ProtoValue(std::string_view text);
  // Byte string of `length` bytes at `data`.
  ProtoValue(const void* data, size_t length);
  ProtoValue(const ProtoValue& other);
  ProtoValue(ProtoValue&& other) noexcept;
  ~ProtoValue();

  ProtoValue& operator=(const ProtoValue& other);
  ProtoValue& operator=(ProtoValue&& other) noexcept;
  void swap(ProtoValue& other) noexcept;

  Type type() const { return type_; }
  bool isNull() const { return type_ == TYPE_NULL; }
  // Elements of an array, entries of an object, 0 for any other kind.
  size_t size() const;

  // Array element. Null becomes an empty array first; index == size appends a null
  // element. Throws code 1 on any other index or kind.
  ProtoValue& operator[](size_t index);
  // Object member, inserted as null when absent. Null becomes an empty object first.
  // Throws code 2 on any other kind. Keys end at their first zero character.
  ProtoValue& operator[](std::string_view key);
  ProtoValue& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  ProtoValue& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  // Const member lookup: the member, or a null value; never throws.
  const ProtoValue& operator[](std::string_view key) const;
  const ProtoValue& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const ProtoValue& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  // Const element lookup: the element, or a null value; never throws.
  const ProtoValue& at(size_t index) const;
  // Integer indexes of any type (so that v[0] is not read as a null key pointer).
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  ProtoValue& operator[](T index) {
    if constexpr (std::is_signed_v<T>) {
      if (index < 0) ThrowIndexOutOfRange();
    }
    return (*this)[static_cast<size_t>(index)];
  }
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  const ProtoValue& operator[](T index) const {
    if constexpr (std::is_signed_v<T>) {
      if (index < 0) return at(SIZE_MAX);
    }
    return at(static_cast<size_t>(index));
  }

  // True only for an object that has `key`.
  bool contains(std::string_view key) const;
  // Appends to an array (null starts one); throws code 1 on any other kind.
  ProtoValue& append(const ProtoValue& value);
  ProtoValue& append(ProtoValue&& value);

  // Typed access. On null the shared zero / empty constant is returned (read it, do
  // not write it); any other wrong kind throws code 3. `real` does not accept integers.
  int64_t& integer();
  const int64_t& integer() const;
  double& real();
  const double& real() const;
  std::string& string();
  const std::string& string() const;
  // The bytes of a byte string; on null an empty string; otherwise throws code 3.
  std::string& bytes();
  const std::string& bytes() const;

  // Array elements / object entries; throw code 3 on any other kind.
  const Array& array() const;
  const Object& object() const;

  // Releases the payload; the value becomes null.
  void clear();

  bool operator==(const ProtoValue& other) const;
  bool operator!=(const ProtoValue& other) const { return !(*this == other); }

 private:
  void Become(Type type);
  [[noreturn]] static void ThrowIndexOutOfRange();

  Type type_ = TYPE_NULL;
  union Payload {
    int64_t integer;
    double real;
    std::string* text;  // byte string and string
    Array* array;
    Object* object;
  } payload_{};
};

// Encodes `value`; true (and `out` set) when at least one byte was produced.
bool ProtoValueToBytes(const ProtoValue& value, std::string& out);
// Decodes the first value in `bytes` into `out`; true when the decoder consumed bytes.
// A value cut short by the end of the data still counts (arrays and objects keep what
// was read); pass `truncated` to learn whether that happened.
bool ProtoValueFromBytes(const std::string& bytes, ProtoValue& out, bool* truncated = nullptr);
