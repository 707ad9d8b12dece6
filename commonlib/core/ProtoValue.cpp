// The dynamic value type: ownership of payloads and the accessors' rules.
#include "commonlib/core/ProtoValue.h"

#include <cstring>
#include <utility>

#include "commonlib/core/IProtoValueStream.h"
#include "commonlib/core/OProtoValueStream.h"
#include "commonlib/core/Utf16Text.h"

// Implements a tagged value in which type_ tells which member of payload_ is valid. Bytes,
// strings, arrays and objects live on the heap and belong to one value: clear frees them, copies
// are deep and moves leave null behind. Accessors treat null leniently, as zero, empty or a
// container yet to be made, while the typed ones throw on any other mismatch. The two functions at
// the end convert whole trees to and from the binary form through the stream classes.
static constexpr const char* kSourceFile = ".\\core\\ProtoValue";

namespace {

// Const accessors return references to these shared constants, so the result of a failed lookup
// does not depend on the lifetime of the value searched.
const ProtoValue kNullValue;
const int64_t kIntegerZero = 0;
const double kRealZero = 0.0;
const std::string kEmptyString;

// Keys end at their first zero character, as a zero-terminated key would.
std::string_view KeyText(std::string_view key) {
  size_t zero = key.find('\0');
  return zero == std::string_view::npos ? key : key.substr(0, zero);
}

// The line comes from the caller, because __LINE__ in here would name this helper for every error.
[[noreturn]] void Throw(int32_t code, const char* text, int line) {
  ProtoValueException failure(code, text);
  failure.SetSource(kSourceFile, line);
  throw failure;
}

}  // namespace

bool ProtoValueKeyLess::operator()(std::string_view a, std::string_view b) const {
  return core::CompareUtf16Order(a, b) < 0;
}

// Become begins with clear, so type_ and payload_ must already hold their null defaults here.
ProtoValue::ProtoValue(Type type) { Become(type); }

ProtoValue::ProtoValue(double value) : type_(TYPE_REAL) { payload_.real = value; }

ProtoValue::ProtoValue(const std::string& text) : type_(TYPE_STRING) { payload_.text = new std::string(text); }

// A null pointer gives an empty string value, not a null value.
ProtoValue::ProtoValue(const char* text) : type_(TYPE_STRING) { payload_.text = new std::string(text ? text : ""); }

ProtoValue::ProtoValue(std::string_view text) : type_(TYPE_STRING) { payload_.text = new std::string(text); }

ProtoValue::ProtoValue(const void* data, size_t length) : type_(TYPE_BYTES) {
  payload_.text = data ? new std::string(static_cast<const char*>(data), length) : new std::string();
}

ProtoValue::ProtoValue(const ProtoValue& other) : type_(other.type_) {
  switch (other.type_) {
    case TYPE_BYTES:
    case TYPE_STRING:
      payload_.text = new std::string(*other.payload_.text);
      break;
    case TYPE_ARRAY:
      // Copying the container runs this constructor for each element, so nested values are
      // duplicated too.
      payload_.array = new Array(*other.payload_.array);
      break;
    case TYPE_OBJECT:
      payload_.object = new Object(*other.payload_.object);
      break;
    default:
      payload_ = other.payload_;
      break;
  }
}

ProtoValue::ProtoValue(ProtoValue&& other) noexcept : type_(other.type_), payload_(other.payload_) {
  // Without this reset both values would own one payload and delete it twice.
  other.type_ = TYPE_NULL;
  other.payload_ = {};
}

ProtoValue::~ProtoValue() { clear(); }

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
  if (this != &other) {
    // The copy is finished before anything changes, so an exception leaves this value as it was.
    // The old payload dies with `copy`, after the swap, which also allows assigning a value from
    // one nested inside it.
    ProtoValue copy(other);
    swap(copy);
  }
  return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
  if (this != &other) {
    // The payload is taken out before the old one is freed, so a value can be replaced by its own
    // child, as in v = std::move(v[0]).
    ProtoValue taken(std::move(other));
    swap(taken);
  }
  return *this;
}

void ProtoValue::swap(ProtoValue& other) noexcept {
  std::swap(type_, other.type_);
  std::swap(payload_, other.payload_);
}

void ProtoValue::clear() {
  switch (type_) {
    case TYPE_BYTES:
    case TYPE_STRING:
      delete payload_.text;
      break;
    case TYPE_ARRAY:
      delete payload_.array;
      break;
    case TYPE_OBJECT:
      delete payload_.object;
      break;
    default:
      break;
  }
  // Back to null, so a second clear or the destructor finds nothing to delete.
  type_ = TYPE_NULL;
  payload_ = {};
}

void ProtoValue::Become(Type type) {
  clear();
  switch (type) {
    case TYPE_INTEGER:
      payload_.integer = 0;
      break;
    case TYPE_REAL:
      payload_.real = 0.0;
      break;
    case TYPE_BYTES:
    case TYPE_STRING:
      payload_.text = new std::string();
      break;
    case TYPE_ARRAY:
      payload_.array = new Array();
      break;
    case TYPE_OBJECT:
      payload_.object = new Object();
      break;
    default:
      // A type outside the known ones yields null.
      type = TYPE_NULL;
      break;
  }
  // Set last: if an allocation above throws, the value is still a valid null.
  type_ = type;
}

void ProtoValue::ThrowIndexOutOfRange() { Throw(1, "ProtoValue operator[int] out of range", __LINE__); }

size_t ProtoValue::size() const {
  if (type_ == TYPE_ARRAY) return payload_.array->size();
  if (type_ == TYPE_OBJECT) return payload_.object->size();
  // Strings and bytes count as 0 too; their length is in string() or bytes().
  return 0;
}

ProtoValue& ProtoValue::operator[](size_t index) {
  if (type_ == TYPE_NULL) Become(TYPE_ARRAY);
  if (type_ != TYPE_ARRAY) ThrowIndexOutOfRange();
  Array& elements = *payload_.array;
  // An index equal to the size appends a null element. On a null value, v[0] makes a one-element
  // array, after which v[1] appends and v[3] would throw.
  if (index == elements.size()) return elements.emplace_back();
  if (index > elements.size()) ThrowIndexOutOfRange();
  return elements[index];
}

ProtoValue& ProtoValue::operator[](std::string_view key) {
  key = KeyText(key);
  // A null value becomes an object on first use, so nested members can be assigned without
  // creating the levels first.
  if (type_ == TYPE_NULL) Become(TYPE_OBJECT);
  if (type_ != TYPE_OBJECT) Throw(2, "ProtoValue operator[string] wrong type", __LINE__);
  Object& entries = *payload_.object;
  auto found = entries.find(key);
  if (found != entries.end()) return found->second;
  // Even a plain read through this overload inserts a null member under a missing key; use
  // contains or the const overload to look without changing the object.
  return entries.emplace(std::string(key), ProtoValue()).first->second;
}

const ProtoValue& ProtoValue::operator[](std::string_view key) const {
  key = KeyText(key);
  // A wrong type or a missing key gives null instead of an exception, so a chain of const lookups
  // can run through absent levels.
  if (type_ != TYPE_OBJECT) return kNullValue;
  auto found = payload_.object->find(key);
  return found == payload_.object->end() ? kNullValue : found->second;
}

const ProtoValue& ProtoValue::at(size_t index) const {
  if (type_ != TYPE_ARRAY || index >= payload_.array->size()) return kNullValue;
  return (*payload_.array)[index];
}

bool ProtoValue::contains(std::string_view key) const {
  // True also for a member that holds null, which the const operator[] cannot tell from a missing
  // one.
  return type_ == TYPE_OBJECT && payload_.object->find(KeyText(key)) != payload_.object->end();
}

ProtoValue& ProtoValue::append(const ProtoValue& value) {
  ProtoValue copy(value);  // `value` may live inside this array, which may grow
  // On null, size() is 0 and operator[] creates the array. Other non-array types make operator[]
  // throw.
  return (*this)[size()] = std::move(copy);
}

ProtoValue& ProtoValue::append(ProtoValue&& value) {
  ProtoValue taken(std::move(value));
  return (*this)[size()] = std::move(taken);
}

// On null the mutable accessors hand out a per-thread scratch value reset to zero or
// empty at each call: what a caller writes there is dropped and never leaks into the
// shared constants.
int64_t& ProtoValue::integer() {
  if (type_ == TYPE_INTEGER) return payload_.integer;
  // Types are not converted: a real value throws here rather than being rounded.
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::integer wrong type", __LINE__);
  // All null values on a thread share this variable, so a reference obtained earlier is reset by
  // the next such call.
  thread_local int64_t scratch;
  scratch = 0;
  return scratch;
}

const int64_t& ProtoValue::integer() const {
  if (type_ == TYPE_INTEGER) return payload_.integer;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::integer wrong type", __LINE__);
  return kIntegerZero;
}

double& ProtoValue::real() {
  if (type_ == TYPE_REAL) return payload_.real;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::real wrong type", __LINE__);
  thread_local double scratch;
  scratch = 0.0;
  return scratch;
}

const double& ProtoValue::real() const {
  if (type_ == TYPE_REAL) return payload_.real;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::real wrong type", __LINE__);
  return kRealZero;
}

std::string& ProtoValue::string() {
  if (type_ == TYPE_STRING) return *payload_.text;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::string wrong type", __LINE__);
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}

const std::string& ProtoValue::string() const {
  if (type_ == TYPE_STRING) return *payload_.text;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::string wrong type", __LINE__);
  return kEmptyString;
}

std::string& ProtoValue::bytes() {
  // Bytes and strings share payload_.text but stay distinct types: calling bytes() on a string
  // throws.
  if (type_ == TYPE_BYTES) return *payload_.text;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::bytes wrong type", __LINE__);
  thread_local std::string scratch;
  scratch.clear();
  return scratch;
}

const std::string& ProtoValue::bytes() const {
  if (type_ == TYPE_BYTES) return *payload_.text;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::bytes wrong type", __LINE__);
  return kEmptyString;
}

const ProtoValue::Array& ProtoValue::array() const {
  // Built on the first call and kept until the program ends, so the reference returned for null
  // stays valid.
  static const Array kEmptyArray;
  if (type_ == TYPE_ARRAY) return *payload_.array;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::array wrong type", __LINE__);
  return kEmptyArray;
}

const ProtoValue::Object& ProtoValue::object() const {
  static const Object kEmptyObject;
  if (type_ == TYPE_OBJECT) return *payload_.object;
  if (type_ != TYPE_NULL) Throw(3, "ProtoValue::object wrong type", __LINE__);
  return kEmptyObject;
}

bool ProtoValue::operator==(const ProtoValue& other) const {
  // No numeric conversion: integer 1 and real 1.0 are unequal.
  if (type_ != other.type_) return false;
  switch (type_) {
    case TYPE_NULL:
      return true;
    case TYPE_INTEGER:
      return payload_.integer == other.payload_.integer;
    case TYPE_REAL:
      // Compares bit patterns, so a NaN equals an identical NaN, while 0.0 and -0.0 differ.
      return std::memcmp(&payload_.real, &other.payload_.real, sizeof(double)) == 0;
    case TYPE_BYTES:
    case TYPE_STRING:
      return *payload_.text == *other.payload_.text;
    case TYPE_ARRAY:
      return *payload_.array == *other.payload_.array;
    case TYPE_OBJECT:
      return *payload_.object == *other.payload_.object;
  }
  return false;
}

bool ProtoValueToBytes(const ProtoValue& value, std::string& out) {
  OProtoValueStream stream;
  // Even null encodes to one byte, the kind, so a result of 0 or less means failure. `out` is then
  // left untouched.
  if (stream.Write(value) <= 0 || stream.Length() == 0) return false;
  out.assign(stream.Data(), stream.Length());
  return true;
}

bool ProtoValueFromBytes(const std::string& bytes, ProtoValue& out, bool* truncated) {
  if (truncated) *truncated = false;
  if (bytes.size() > UINT32_MAX) return false;
  // Reads `bytes` in place without a copy, which works because the stream ends with this function.
  IProtoValueStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  int consumed = stream.Read(out);
  if (truncated) *truncated = stream.Truncated();
  // Input cut off inside an array still succeeds: a count of 3 followed by two elements returns
  // true with `truncated` set. Empty input consumes 0 bytes and returns false. Bytes after the
  // first value are not examined.
  return consumed > 0;
}
