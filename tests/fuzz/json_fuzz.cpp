// Fuzz target: JSON text to ProtoValue and back (extra-information texts come from
// the network). A parsed value renders, and its rendering is stable.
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
  std::string text(reinterpret_cast<const char*>(data), size);
  ProtoValue value;
  if (!ParseJson(text, value)) return 0;
  std::string rendered;
  if (!ToJson(value, rendered)) abort();
  ProtoValue back;
  if (!ParseJson(rendered, back)) abort();
  std::string again;
  if (!ToJson(back, again) || again != rendered) abort();
  std::string encoded;
  ProtoValueToBytes(value, encoded);
  return 0;
}
