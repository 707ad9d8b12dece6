// DnsFaultServer: runs tests/fixtures/dns_fault_server.py, a DNS server that sends
// forged, mismatched and malformed replies, on 127.0.0.1 and a free port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace testsupport {

class DnsFaultServer {
 public:
  DnsFaultServer() = default;
  ~DnsFaultServer();
  DnsFaultServer(const DnsFaultServer&) = delete;
  DnsFaultServer& operator=(const DnsFaultServer&) = delete;

  // `mode` as the script's usage describes. False when it could not be started.
  bool Start(const std::string& mode);
  void Stop();
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testsupport
