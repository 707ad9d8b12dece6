// IcmpTracer: the traceroute diagnostic. Sends echo requests with growing TTL (1 to
// 30) and writes a transcript sentence per hop until the target answers.
#pragma once

#include <string>

#include "commonlib/net/IcmpSocket.h"
#include "commonlib/util/WakeEvent.h"

class IcmpTracer {
 public:
  static constexpr int kMaxHops = 30;
  static constexpr int kHopWaitMs = 3000;

  explicit IcmpTracer(IcmpSocket::Mode mode = IcmpSocket::Mode::Auto) : mode_(mode) {}

  // Runs the trace and returns the transcript (UTF-8 sentences, no line breaks).
  std::string Trace(const std::string& host);
  // Ends a running trace at once (any thread).
  void Cancel() { wake_.Signal(); }
  bool IsCancelled() const { return wake_.IsSignalled(); }

 private:
  // false when the trace must end (the sentence saying why is already written)
  bool ProbeHop(IcmpSocket& socket, const in_addr& target, int ttl, bool& arrived, std::string& transcript);

  IcmpSocket::Mode mode_;
  WakeEvent wake_;
};
