// DnsResolver: the DNS client of the name lookups. Asks one server at a time for
// the A records of a host through c-ares (random query ids, replies checked against
// the question, connected sockets so only the asked server is heard), and waits in a
// way that Cancel() ends within milliseconds from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/util/WakeEvent.h"

class DnsResolver {
 public:
  static constexpr uint32_t kServerWaitMs = 1500;

  DnsResolver();
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // False when the wake-up descriptor or the DNS library could not be set up; every
  // query then fails.
  bool IsReady() const { return ready_; }

  // Asks `server` ("a.b.c.d" or "a.b.c.d:port", port 53 by default) for the A
  // records of `host` and waits at most `waitMs`. True when the server answered with
  // at least one address; the addresses are in answer order.
  bool Query(const std::string& host, const std::string& server, std::vector<std::string>& addresses,
             uint32_t waitMs = kServerWaitMs);

  // Asks `servers` one after another until one answers. Returns 0 with the
  // addresses joined by ";", or -1 with an empty text when none answered (or the
  // resolver was cancelled).
  int Lookup(const std::string& host, const std::vector<std::string>& servers, std::string& joined,
             uint32_t waitMs = kServerWaitMs);

  // Ends the running wait and makes every later query fail at once. Any thread.
  void Cancel();
  bool IsCancelled() const { return wake_.IsSignalled(); }

  // Splits "a.b.c.d[:port]"; false when the text is not of that form.
  static bool ParseServer(const std::string& text, std::string& address, uint16_t& port);

 private:
  bool ready_ = false;
  WakeEvent wake_;
};
