// CDNSThread: one lookup per thread run, through DnsResolver.
#include "commonlib/http/DNSThread.h"

#include "commonlib/net/DnsResolver.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

// Runs one lookup on a worker thread and posts its outcome to the main thread. StartLookup calls
// DestroyThread before it rewrites the fields, because Run reads them without a lock. The pointer
// to the resolver on Run's stack is shared under resolverLock_, so that a stop can cancel a lookup
// in progress.
CDNSThread::~CDNSThread() { DestroyThread(100); }

void CDNSThread::SetLookup(DnsResultFunc result, const std::string& domain, void* context) {
  result_ = result;
  domain_ = domain;
  context_ = context;
}

void CDNSThread::WakeForStop() {
  std::lock_guard<std::mutex> lock(resolverLock_);
  if (resolver_ != nullptr) resolver_->Cancel();
}

void CDNSThread::Run() {
  DnsResolver resolver;
  {
    std::lock_guard<std::mutex> lock(resolverLock_);
    resolver_ = &resolver;
  }
  // a stop that came before the resolver was visible to WakeForStop
  if (IsStopping()) resolver.Cancel();
  std::string addresses;
  std::vector<std::string> servers;
  SplitBySemicolonA(platform::Settings::Current().PublicResolvers(), servers);
  int code = resolver.Lookup(domain_, servers, addresses);
  {
    // The resolver lives on this stack frame, so the pointer is cleared before it dies; a later
    // WakeForStop finds null and does nothing.
    std::lock_guard<std::mutex> lock(resolverLock_);
    resolver_ = nullptr;
  }
  if (IsStopping() || resolver.IsCancelled() || result_ == nullptr) return;
  PostToMainThread(result_, code, context_, domain_, addresses);
}

bool StartLookup(const std::string& domain, CDNSThread* thread, void* context, DnsResultFunc result) {
  if (context == nullptr || thread == nullptr || domain.size() < 3) return false;
  thread->DestroyThread(500);
  thread->SetLookup(result, domain, context);
  return thread->StartThread();
}
