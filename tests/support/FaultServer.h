// The fault-injecting HTTP server of tests/fixtures/fault_server.py (stdlib Python)
// on a free loopback port: connection reset mid-body, silence, 200 to a range
// request, wrong or missing Content-Length, redirects, any status. See the script's
// docstring for the paths.
//
//   testsupport::FaultServer faults;
//   ASSERT_TRUE(faults.Start(error)) << error;
//   std::string url = faults.Url("/reset?size=100000&after=5000");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class FaultServer {
 public:
  FaultServer();
  ~FaultServer();

  // Listens on `address` (a loopback address) and a free port.
  bool Start(std::string& error, const std::string& address = "127.0.0.1");
  void Stop();

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;
  // Request log lines: "<server address> <method> <target> <range or ->".
  std::vector<std::string> Requests() const;

 private:
  std::unique_ptr<TempDir> dir_;
  ChildProcess process_;
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
