// DescriptorCommand: the command that fetches a descriptor (or its signature). It
// notes whether any answer of the fetch came over plain HTTP (a redirect from TLS to
// plain HTTP included), because a descriptor that arrived that way is no more
// trustworthy than one fetched over plain HTTP.
#pragma once

#include "commonlib/http/HttpCommand.h"

class DescriptorCommand : public CHttpCommand {
 public:
  // Starts like CHttpCommand::Get and forgets the redirects of an earlier start.
  bool Fetch(const std::string& url, HttpCommandCompletion completion, void* context);
  void OnHeader(int status, const ProtoValue& headers) override;
  // Some answer of this fetch came from a plain "http" URL, as libcurl fetched it.
  bool UsedPlainHttp() const { return usedPlainHttp_; }

 private:
  bool usedPlainHttp_ = false;
};
