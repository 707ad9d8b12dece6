// CNetToolTask: one diagnostic of the network tools thread (ping, traceroute or name
// lookup). Runs on the tools thread and posts its result to the main thread.
#pragma once

#include <string>

// Called on the main thread with (code, context, host, result text).
using NetToolCompletion = void (*)(int code, void* context, const std::string& host, const std::string& text);

class CNetToolTask {
 public:
  CNetToolTask(std::string host, NetToolCompletion completion, void* context)
      : host_(std::move(host)), completion_(completion), context_(context) {}
  virtual ~CNetToolTask() = default;
  CNetToolTask(const CNetToolTask&) = delete;
  CNetToolTask& operator=(const CNetToolTask&) = delete;

  // Performs the diagnostic and posts the result, unless cancelled meanwhile.
  virtual void Run() = 0;
  // Ends a running diagnostic within milliseconds; it then posts nothing. Any thread.
  virtual void Cancel() = 0;

  const std::string& Host() const { return host_; }

 protected:
  void PostResult(int code, const std::string& text) const;

  std::string host_;
  NetToolCompletion completion_;
  void* context_;
};
