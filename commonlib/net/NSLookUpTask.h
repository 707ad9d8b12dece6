// CNSLookUpTask: a name lookup as a network tools task. Asks the given DNS servers
// (";"-separated, each may carry ":port"), or the public resolvers of the settings
// when none are given, one after another.
#pragma once

#include "commonlib/net/DnsResolver.h"
#include "commonlib/net/NetToolTask.h"

class CNSLookUpTask : public CNetToolTask {
 public:
  CNSLookUpTask(std::string host, std::string servers, NetToolCompletion completion, void* context)
      : CNetToolTask(std::move(host), completion, context), servers_(std::move(servers)) {}
  // Posts 0 with the addresses joined by ";", or -1 with an empty text.
  void Run() override;
  void Cancel() override { resolver_.Cancel(); }

 private:
  std::string servers_;
  DnsResolver resolver_;
};
