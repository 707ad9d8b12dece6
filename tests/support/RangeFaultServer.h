// The range-honouring fault server of tests/fixtures/range_fault_server.py on a free
// port: byte ranges of a test-pattern file, with resets, silence, wrong lengths, early
// closes, surplus bytes and trickles for the first requests of a path (or only at one
// server address), and a file republished between requests. See the script.
//
//   testsupport::RangeFaultServer faults;
//   ASSERT_TRUE(faults.Start(error)) << error;
//   std::string url = faults.Url("/f.bin?size=1000000&mode=reset&count=1");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

struct RangeFaultRequest {
  std::string serverAddress;
  std::string target;
  std::string range;  // "-" when absent
  uint64_t bytesSent = 0;
  std::string ifRange;  // "-" when absent
};

// The headers one request came with (names in lower case).
struct RangeFaultHeaders {
  std::string serverAddress;
  std::string target;
  std::map<std::string, std::string> headers;
};

struct RangeFaultOptions {
  // Where it listens: empty for every loopback address (so pinned 127.0.0.x sources
  // reach it), else these addresses.
  std::vector<std::string> addresses;
  uint16_t port = 0;  // 0: a free one
  std::string file;   // served instead of the test pattern
  std::string mode;   // the fault of requests whose query names none
};

class RangeFaultServer {
 public:
  RangeFaultServer();
  ~RangeFaultServer();
  bool Start(std::string& error, const RangeFaultOptions& options = {});
  void Stop();
  uint16_t Port() const { return port_; }
  // "http://<address>:<port><pathAndQuery>".
  std::string Url(const std::string& pathAndQuery, const std::string& address = "127.0.0.1") const;
  std::vector<RangeFaultRequest> Requests() const;
  std::vector<RangeFaultHeaders> RequestHeaders() const;

 private:
  std::unique_ptr<TempDir> dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
