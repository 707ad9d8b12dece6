// DescriptorCommand: a descriptor fetch that watches the scheme of every answer.
#include "app/Updater/DescriptorCommand.h"

#include "commonlib/util/CommonUtils.h"

bool DescriptorCommand::Fetch(const std::string& url, HttpCommandCompletion completion, void* context) {
  usedPlainHttp_ = false;
  return Get(url, completion, context);
}

void DescriptorCommand::OnHeader(int status, const ProtoValue& headers) {
  CHttpCommand::OnHeader(status, headers);
  // The URL libcurl actually fetched, not a Location's text: libcurl reads several
  // spellings ("http:/host", blanks, letter case) as plain HTTP.
  if (Transfer() && ToLower(Transfer()->EffectiveUrl()).rfind("http://", 0) == 0) usedPlainHttp_ = true;
}
