// RangeRequest: one GET of a byte range on the command stack, made the way the engine
// makes a source's request (the same TLS checks, ca_bundle, resolve entries, identity
// encoding and user agent of CHttpBase), by the URL's host name or pinned to one server
// address. Keeps the answer's status, range headers and body (at most one block and a
// little), with no retry: the check wants each source's own first answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/http/HttpBase.h"

class OBufferStream;

class RangeRequest : public CHttpBase {
 public:
  struct Answer {
    int et = 0;  // the HTTP layer's error pair of the attempt (0, 0: a complete answer)
    int ec = 0;
    int status = 0;
    std::string contentRange;
    std::string contentEncoding;
    std::string body;
  };
  using Completion = std::function<void(const Answer&)>;

  static constexpr int kConnectTimeoutMs = 10000;
  static constexpr int kIdleTimeoutMs = 10000;

  // Takes the command stack as it is now: construct after InitHttpLayer.
  RangeRequest();
  ~RangeRequest() override;

  // Asks `url` (pinned to `address` unless it is empty) for bytes first..last; `done`
  // runs once on the main thread. False when the command stack is gone.
  bool Fetch(const std::string& url, const std::string& address, uint64_t first, uint64_t last, Completion done);

  int64_t Start() override;
  void OnHeader(int status, const ProtoValue& headers) override;
  void Done(int et, int ec) override;

 private:
  Completion done_;
  Answer answer_;
  OBufferStream* output_ = nullptr;  // owned by the current transfer
};
