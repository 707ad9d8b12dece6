// DnsmasqServer: a real DNS server (dnsmasq) for tests, on 127.0.0.1 and a free
// high port, answering only from the records the test gives it, never forwarding.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testsupport {

class DnsmasqServer {
 public:
  DnsmasqServer() = default;
  ~DnsmasqServer();
  DnsmasqServer(const DnsmasqServer&) = delete;
  DnsmasqServer& operator=(const DnsmasqServer&) = delete;

  // Adds an A record; several records for one name are all answered.
  void AddRecord(const std::string& name, const std::string& address);
  // Starts dnsmasq and waits until it listens. False (with the reason in `error`)
  // when it cannot be started.
  bool Start(std::string& error);
  void Stop();

  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>", the form the resolver lists take.
  std::string Server() const;

 private:
  std::vector<std::string> hostsLines_;
  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A UDP socket on 127.0.0.1 that receives queries and never answers.
class SilentUdpServer {
 public:
  SilentUdpServer();
  ~SilentUdpServer();
  SilentUdpServer(const SilentUdpServer&) = delete;
  SilentUdpServer& operator=(const SilentUdpServer&) = delete;
  uint16_t Port() const { return port_; }
  std::string Server() const;
  // Datagrams that arrived so far (read without answering).
  int ReceivedCount();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int received_ = 0;
};

// A free UDP port on 127.0.0.1 (bound and released; tests start their server on it).
uint16_t FreeUdpPort();

}  // namespace testsupport
