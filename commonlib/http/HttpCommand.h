// CHttpCommand: the request the program uses for its own small exchanges (the
// package descriptor, the report upload). Collects the whole body (up to kMaxBodyBytes)
// in memory and calls
// its completion function exactly once, on the main thread, after working through its
// fallback ladder: the same address again, the next URL, a lookup of the host at the
// public resolvers, and each resolved address pinned in turn.
// Also the command stack (one curl worker and one manager) that every command uses.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpBase.h"

class CCurlWorkshop;
class CHttpMgr;
class OBufferStream;

// (context, body, et, ec) on the main thread.
using HttpCommandCompletion = void (*)(void* context, const std::string& body, int et, int ec);

// Main thread, after InitMainThreadTasks: creates and starts the command stack.
void InitHttpLayer();
// Main thread, at the end: stops the worker and drops every command from the manager.
void ShutdownHttpLayer();
// The command stack's parts (null outside Init/Shutdown); the service timer drives the
// manager's RetryTick and IdleCheck.
CCurlWorkshop* CommandCurlWorkshop();
CHttpMgr* CommandHttpMgr();

class CHttpCommand : public CHttpBase {
 public:
  static constexpr int kIdleTimeoutMs = 20000;
  static constexpr int kErrorSource = 9003;
  // The most body bytes a command keeps in memory: a longer answer (a descriptor, a
  // signature, the log server's reply) fails that URL with (1, EFBIG).
  static constexpr uint32_t kMaxBodyBytes = 1024 * 1024;

  // Takes the command stack as it is now: construct after InitHttpLayer.
  CHttpCommand();
  ~CHttpCommand() override;

  // Starts the command for `url` (after any URLs already listed). False when it is
  // busy, when there is no URL, or when the command stack is gone.
  bool Get(const std::string& url, HttpCommandCompletion completion, void* context);
  // The same as a POST of `body` (no context, failures not sent to the error log).
  bool Post(const std::string& url, const std::string& body, HttpCommandCompletion completion);
  // A larger limit than kMaxBodyBytes for the body of this command's answers (a block
  // list, whose length follows from the package's size).
  void SetBodyLimit(uint32_t bytes) { bodyLimit_ = bytes; }
  // Form fields of a POST; unlike the base request's they are sent with every attempt.
  void SetFormFields(std::vector<std::pair<std::string, std::string>> fields) { form_ = std::move(fields); }

  std::string GetUrl() const override;
  bool Prepare() override;
  int64_t Start() override;
  // Ends everything the command does, its lookup included; it then calls nothing.
  bool Stop() override;
  void Done(int et, int ec) override;
  void OnHeader(int status, const ProtoValue& headers) override;

  // The lookup's addresses arrived (main thread).
  void OnDNSResult(const std::string& domain, const std::string& addresses);
  // The DNS thread's result function: hands the result to `command` if the command
  // stack still lists it.
  static void OnCommandDnsResult(int code, void* command, const std::string& domain, const std::string& addresses);

  // Observations (tests and logs).

 private:
  bool Begin(const std::string& url);
  bool Submit();
  bool IsBusy() const;
  std::string PrimaryAddress() const;
  void PostCompletion(const std::string& body, int et, int ec);
  void Finish(int et, int ec, const std::string& body, const std::string& ip);

  HttpCommandCompletion completion_ = nullptr;
  void* context_ = nullptr;
  std::string body_;
  uint32_t bodyLimit_ = kMaxBodyBytes;
  bool reportErrors_ = false;
  std::list<std::string> urls_;
  std::string domainUrl_;
  std::list<std::string> backups_;
  bool ipMode_ = false;
  std::vector<std::pair<std::string, std::string>> form_;
  OBufferStream* output_ = nullptr;  // owned by the current transfer
  CDNSThread dnsThread_;
};
