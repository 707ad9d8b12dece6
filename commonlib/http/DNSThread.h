// CDNSThread: the worker that resolves one host name through the public resolvers of
// the settings for a command whose normal attempts failed, bypassing the system
// resolver. The result reaches the main thread as a task; a stopped lookup posts
// nothing.
#pragma once

#include <mutex>
#include <string>

#include "commonlib/thread/SimpleThread.h"

class DnsResolver;

// (code, context, domain, addresses): 0 with the addresses joined by ";", or -1 with
// an empty list when no resolver answered.
using DnsResultFunc = void (*)(int code, void* context, const std::string& domain, const std::string& addresses);

class CDNSThread : public CSimpleThread {
 public:
  CDNSThread() = default;
  ~CDNSThread() override;

  // Fields are set on the main thread before StartThread and left alone while it runs.
  void SetLookup(DnsResultFunc result, const std::string& domain, void* context);
  void Run() override;

 protected:
  void WakeForStop() override;

 private:
  DnsResultFunc result_ = nullptr;
  std::string domain_;
  void* context_ = nullptr;
  std::mutex resolverLock_;
  DnsResolver* resolver_ = nullptr;  // the running lookup's, for WakeForStop
};

// Main thread: stops or releases a previous lookup on `thread` and starts one for
// `domain` whose result goes to `result` with `context`. False for a null context or
// a domain shorter than 3 characters (nothing is started).
bool StartLookup(const std::string& domain, CDNSThread* thread, void* context, DnsResultFunc result);
