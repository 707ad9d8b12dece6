// A header by name, case-insensitively.
#include "commonlib/http/HeaderValue.h"

#include "commonlib/util/CommonUtils.h"

// Scans the headers comparing lower-cased names and returns the first match that holds a string; a
// non-object gives an empty result.
std::string HeaderValue(const ProtoValue& headers, const char* name) {
  if (headers.type() != ProtoValue::TYPE_OBJECT) return {};
  const std::string wanted = ToLower(name);
  for (const auto& [key, value] : headers.object()) {
    if (ToLower(key) == wanted && value.type() == ProtoValue::TYPE_STRING) return value.string();
  }
  return {};
}
