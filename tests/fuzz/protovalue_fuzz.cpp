// Fuzz target: the binary ProtoValue decoder (resume records come from disk).
// Whatever decodes must re-encode, decode again to the same value, and convert to JSON.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LMXQ_QUIET", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ProtoValue value;
  if (!ProtoValueFromBytes(bytes, value)) return 0;
  std::string encoded;
  if (!ProtoValueToBytes(value, encoded)) abort();
  ProtoValue again;
  bool truncated = true;
  if (!ProtoValueFromBytes(encoded, again, &truncated) || truncated || !(again == value)) abort();
  std::string reencoded;
  if (!ProtoValueToBytes(again, reencoded) || reencoded != encoded) abort();
  std::string json;
  ToJson(value, json);
  return 0;
}
