// A real nginx (nginx-light) for tests: serves a directory with byte ranges on a free
// loopback port, over HTTP or HTTPS, on one or several listen addresses; writes an
// access log that names the server address of every request, so a test can count
// requests and bytes per address. Generated config and logs live in a temp dir.
//
//   testsupport::NginxServer nginx;
//   nginx.options.root = dir.Path();            // files to serve
//   nginx.options.addresses = {"127.0.0.2"};    // listen only there (default 127.0.0.1)
//   ASSERT_TRUE(nginx.Start(error)) << error;
//   std::string url = nginx.Url("/file.bin");   // http://127.0.0.2:<port>/file.bin
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

struct NginxOptions {
  std::string root;                                 // directory served at "/"
  std::vector<std::string> addresses{"127.0.0.1"};  // all listen on the same port
  uint16_t port = 0;                                // 0: pick a free one
  std::string certFile, keyFile;                    // both set: HTTPS
  uint64_t limitRateBytes = 0;                      // per-connection limit (bytes/s), 0 = none
  std::map<std::string, std::string> redirects;     // exact path -> Location (302)
  std::string extraServerConfig;                    // appended inside the server block
};

// One access-log line.
struct NginxRequest {
  std::string serverAddress;
  std::string method;
  std::string uri;
  int status = 0;
  uint64_t bodyBytes = 0;
  uint64_t connection = 0;  // nginx's connection serial: equal numbers = one reused connection
  std::string range;        // the Range request header, "-" when absent
};

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();

  NginxOptions options;

  // Writes the config and starts nginx in the foreground; returns once it accepts
  // connections. False with a message (including nginx's error log) otherwise.
  bool Start(std::string& error);
  void Stop();
  // Writes `content` as `name` into `root` and serves `root` on `addresses` (one port),
  // each connection limited to `rateBytes` per second (0: unlimited).
  bool Serve(TempDir& root, const std::string& name, const std::string& content, std::vector<std::string> addresses,
             uint64_t rateBytes, std::string& error);

  uint16_t Port() const { return port_; }
  // "http://<first address>:<port><path>" (https when certificates are set).
  std::string Url(const std::string& path, const std::string& host = "") const;
  // The access log so far (nginx writes each line when the request ends).
  std::vector<NginxRequest> Requests() const;
  // nginx logs a request only after it has sent the response, possibly after the client
  // saw it complete: wait for at least `count` log lines (false on time-out).
  bool WaitForRequests(size_t count, int timeoutMs = 5000) const;
  int CountRequests(const std::string& serverAddress) const;
  uint64_t BytesSent(const std::string& serverAddress) const;

 private:
  std::string Config() const;

  std::unique_ptr<TempDir> dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
};

// A TCP port that is free on every one of `addresses` at the time of the call (0 if none found).
uint16_t FindFreePort(const std::vector<std::string>& addresses);
// Whether a TCP connection to address:port succeeds.
bool CanConnect(const std::string& address, uint16_t port);

}  // namespace testsupport
