// DescriptorCommand: a descriptor fetch that watches its redirects.
#include "app/Updater/DescriptorCommand.h"

#include "commonlib/util/CommonUtils.h"

namespace {

std::string HeaderValue(const ProtoValue& headers, const std::string& name) {
  if (headers.type() != ProtoValue::TYPE_OBJECT) return {};
  for (const auto& [key, value] : headers.object()) {
    if (ToLower(key) == name && value.type() == ProtoValue::TYPE_STRING) return value.string();
  }
  return {};
}

}  // namespace

bool DescriptorCommand::Fetch(const std::string& url, HttpCommandCompletion completion, void* context) {
  redirectedToPlainHttp_ = false;
  return Get(url, completion, context);
}

void DescriptorCommand::OnHeader(int status, const ProtoValue& headers) {
  CHttpCommand::OnHeader(status, headers);
  if (status < 300 || status > 399) return;
  // Relative and scheme-relative locations keep the scheme; only http and https are
  // followed at all.
  std::string location = HeaderValue(headers, "location");
  Trim(location);
  if (ToLower(location).rfind("http://", 0) == 0) redirectedToPlainHttp_ = true;
}
