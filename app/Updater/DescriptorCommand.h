// DescriptorCommand: the command that fetches a descriptor (or its signature). It
// notes whether a redirect led from TLS to plain HTTP, because a descriptor that
// arrived that way is no more trustworthy than one fetched over plain HTTP.
#pragma once

#include "commonlib/http/HttpCommand.h"

class DescriptorCommand : public CHttpCommand {
 public:
  // Starts like CHttpCommand::Get and forgets the redirects of an earlier start.
  bool Fetch(const std::string& url, HttpCommandCompletion completion, void* context);
  void OnHeader(int status, const ProtoValue& headers) override;
  // Some redirect of this fetch pointed to a plain "http://" location.
  bool RedirectedToPlainHttp() const { return redirectedToPlainHttp_; }

 private:
  bool redirectedToPlainHttp_ = false;
};
