// LogServer: the statistics endpoint of tests/fixtures/log_server.py on loopback. It
// checks the form fields, their order and the signature of every upload and records
// what it received.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class LogServer {
 public:
  LogServer();
  ~LogServer();

  // `delaySeconds` holds every answer back.
  bool Start(const std::string& key, std::string& error, double delaySeconds = 0);
  void Stop();
  // "http://127.0.0.1:<port>/api/xq/data/rece_download_data"
  std::string Url() const;
  uint16_t Port() const { return port_; }
  // One entry per request: "ok", "error", "fields", "sign", "data".
  std::vector<Json::Value> Uploads() const;

 private:
  std::unique_ptr<TempDir> dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
