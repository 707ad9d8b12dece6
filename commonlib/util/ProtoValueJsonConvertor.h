// ProtoValueJsonConvertor: JSON text <-> ProtoValue, through jsoncpp. Booleans become
// the integers 1 and 0; empty arrays and objects stay null on either side; a byte
// string has no JSON form.
#pragma once

#include <string>

#include "commonlib/core/ProtoValue.h"

namespace Json {
class Value;
}

// Parses UTF-8 JSON `text` into `out`. On malformed text logs the reader's messages,
// returns false and leaves `out` as it was.
bool ParseJson(const std::string& text, ProtoValue& out);
// Renders `value` with jsoncpp's styled writer (3-space indent, " : ", final newline).
// False, with `out` unchanged, when the top level is a byte string.
bool ToJson(const ProtoValue& value, std::string& out);

// The recursive mappings. A nested element or member that cannot be converted stays
// null; only the top level decides the result.
bool JsonToProtoValue(const Json::Value& json, ProtoValue& out);
bool ProtoValueToJson(const ProtoValue& value, Json::Value& json);
