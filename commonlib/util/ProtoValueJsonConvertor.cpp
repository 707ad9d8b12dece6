// Mapping between jsoncpp values and ProtoValue.
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <json/json.h>

#include <exception>

#include "commonlib/core/Utf16Text.h"
#include "commonlib/log/Log.h"

// Converts JSON text to ProtoValue trees and back, with jsoncpp's Json::Value as the middle step.
// ParseJson and ToJson handle the text, while the two recursive functions map one node and call
// themselves for its children. A child's result is ignored, so a byte string deep in a tree
// becomes null, while one at the top makes the call fail. Strings and object keys pass through
// core::ToValidUtf8 in both directions.
static constexpr const char* kLogModule = ".\\util\\ProtoValueJsonConvertor";

namespace {

void LogParseFailure(const std::string& text, const std::string& errors) {
  LMXQ_ERRO("解析 AddGameInvite json失败，data:%s error:%s", text.c_str(), errors.c_str());
}

}  // namespace

bool ParseJson(const std::string& text, ProtoValue& out) {
  Json::Value parsed;
  Json::Reader reader;
  bool ok = false;
  std::string errors;
  try {
    ok = reader.parse(text, parsed, true);
    if (!ok) errors = reader.getFormattedErrorMessages();
  } catch (const std::exception& failure) {
    // jsoncpp throws when the nesting exceeds its stack limit.
    ok = false;
    errors = failure.what();
  }
  if (!ok) {
    LogParseFailure(text, errors);
    return false;
  }
  return JsonToProtoValue(parsed, out);
}

bool ToJson(const ProtoValue& value, std::string& out) {
  Json::Value json;
  if (!ProtoValueToJson(value, json)) return false;
  Json::StyledWriter writer;
  out = writer.write(json);
  return true;
}

bool JsonToProtoValue(const Json::Value& json, ProtoValue& out) {
  switch (json.type()) {
    case Json::nullValue:
      out = ProtoValue();
      return true;
    case Json::intValue:
      out = static_cast<int64_t>(json.asInt64());
      return true;
    case Json::uintValue:
      out = static_cast<int64_t>(json.asUInt64());
      return true;
    case Json::realValue:
      out = json.asDouble();
      return true;
    case Json::stringValue:
      // The reader passes invalid UTF-8 through; a conversion to text replaces it.
      out = core::ToValidUtf8(json.asString());
      return true;
    case Json::booleanValue:
      out = json.asBool() ? 1 : 0;
      return true;
    case Json::arrayValue:
      for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
        ProtoValue element;
        JsonToProtoValue(json[i], element);
        // Clears out when it holds another type, so that append starts from an empty value. The
        // recursion passes in fresh values; an array already in out is extended.
        if (out.type() != ProtoValue::TYPE_ARRAY) out.clear();
        out.append(std::move(element));
      }
      return true;
    case Json::objectValue:
      for (const std::string& name : json.getMemberNames()) {
        ProtoValue member;
        JsonToProtoValue(json[name], member);
        // Members already in an object are kept unless a name repeats. Two names that become equal
        // after ToValidUtf8 share one member, and the later one wins.
        if (out.type() != ProtoValue::TYPE_OBJECT) out.clear();
        out[core::ToValidUtf8(name)] = std::move(member);
      }
      return true;
  }
  return false;
}

bool ProtoValueToJson(const ProtoValue& value, Json::Value& json) {
  switch (value.type()) {
    case ProtoValue::TYPE_NULL:
      json = Json::Value();
      return true;
    case ProtoValue::TYPE_INTEGER:
      json = Json::Value(static_cast<Json::Int64>(value.integer()));
      return true;
    case ProtoValue::TYPE_REAL:
      json = Json::Value(value.real());
      return true;
    case ProtoValue::TYPE_STRING:
      json = Json::Value(core::ToValidUtf8(value.string()));
      return true;
    case ProtoValue::TYPE_ARRAY:
      // jsoncpp appends only to an array or to null, so another type is reset first. Null turns
      // into an array on the first append, which is why an empty one stays null.
      if (!json.isNull() && !json.isArray()) json = Json::Value();
      for (const ProtoValue& element : value.array()) {
        Json::Value converted;
        ProtoValueToJson(element, converted);
        json.append(converted);
      }
      return true;
    case ProtoValue::TYPE_OBJECT:
      if (!json.isNull() && !json.isObject()) json = Json::Value();
      for (const auto& [key, member] : value.object()) {
        Json::Value converted;
        ProtoValueToJson(member, converted);
        json[core::ToValidUtf8(key)] = converted;
      }
      return true;
    // json is left untouched here, so for a nested byte string the caller stores its fresh, null
    // Json::Value.
    case ProtoValue::TYPE_BYTES:
      break;
  }
  return false;
}
