// CNSLookUpTask: the lookup through DnsResolver.
#include "commonlib/util/NSLookUpTask.h"

#include "commonlib/platform/Settings.h"

// Looks up host_ through servers_, or the settings' public resolvers when none are given, and
// posts the outcome unless the resolver was cancelled.
void CNSLookUpTask::Run() {
  std::string servers = servers_.empty() ? platform::Settings::Current().PublicResolvers() : servers_;
  std::string addresses;
  int code = resolver_.Lookup(host_, DnsResolver::SplitServers(servers), addresses);
  if (resolver_.IsCancelled()) return;
  PostResult(code, addresses);
}
