// CNSLookUpTask: the lookup through DnsResolver.
#include "commonlib/net/NSLookUpTask.h"

#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"

// Looks the host up at the task's own servers, or at the settings' resolvers if it has none, and
// posts the outcome unless cancelled meanwhile.
void CNSLookUpTask::Run() {
  std::string servers = servers_.empty() ? platform::Settings::Current().PublicResolvers() : servers_;
  std::string addresses;
  std::vector<std::string> list;
  SplitBySemicolonA(servers, list);
  int code = resolver_.Lookup(host_, list, addresses);
  if (resolver_.IsCancelled()) return;
  PostResult(code, addresses);
}
