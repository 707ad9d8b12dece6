// IcmpPinger: the ping diagnostic. Sends four echo requests to a host (a dotted
// address, or a name resolved by the system) and writes the transcript sentences.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "commonlib/net/IcmpSocket.h"
#include "commonlib/util/WakeEvent.h"

class IcmpPinger {
 public:
  static constexpr int kEchoCount = 4;
  static constexpr int kReplyWaitMs = 2000;
  static constexpr int kPauseMs = 500;

  explicit IcmpPinger(IcmpSocket::Mode mode = IcmpSocket::Mode::Auto);

  bool IsReady() const { return socket_.IsOpen(); }
  // Runs the ping and returns the transcript (UTF-8 sentences, no line breaks).
  std::string Ping(const std::string& host);
  // One echo request; true with the round-trip milliseconds on a matching reply.
  bool Echo(const in_addr& to, uint32_t& roundTripMs);
  // Ends a running ping at once (any thread); the transcript stops there.
  void Cancel() { wake_.Signal(); }
  bool IsCancelled() const { return wake_.IsSignalled(); }

 private:
  void PingAddress(const std::string& shownAs, const in_addr& to, std::string& transcript);

  IcmpSocket socket_;
  WakeEvent wake_;
  uint16_t sequence_ = 0;
};

// Resolves `host` (a dotted address or a name, through the system's resolver) to its
// first IPv4 address. Shared by ping and traceroute.
bool ResolveIPv4(const std::string& host, in_addr& address, bool& wasNumeric);
std::string IPv4ToText(const in_addr& address);
