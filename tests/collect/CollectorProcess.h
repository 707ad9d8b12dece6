// CollectorProcess: lmxq-collect as a child process on a free loopback port, and the
// report uploads and reads a test makes against it (cpp-httplib's client).
#pragma once

#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/lmxq-collect/KeyRing.h"

namespace collecttest {

inline const std::string kCollector = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-collect/lmxq-collect";

class CollectorProcess {
 public:
  // Starts lmxq-collect with `args` (its keys, database, ...) and waits for its address.
  bool Start(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), {kCollector, "--listen", "127.0.0.1:0", "--state-dir", dir_.File("state")});
    if (!process_.Start(args, Stderr(), true)) {
      error = "cannot start lmxq-collect";
      return false;
    }
    std::string line;
    static const std::regex kListening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
    std::smatch m;
    if (!process_.ReadLine(line, 60000) || !std::regex_search(line, m, kListening)) {
      error = "lmxq-collect did not start: " + testsupport::ReadFile(Stderr());
      process_.Stop();
      return false;
    }
    port_ = std::stoi(m[1]);
    return true;
  }
  // SIGTERM and the exit status as waitpid gives it.
  int Stop() { return process_.Stop(); }

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Stderr() const { return dir_.File("collect.stderr"); }
  std::string StateDir() const { return dir_.File("state"); }

  // A multipart upload with the fields given, in order.
  httplib::Result PostFields(const httplib::MultipartFormDataItems& fields) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    return client.Post("/api/xq/data/rece_download_data", fields);
  }
  // `data` signed with `key`, as lmxq-setup posts it.
  httplib::Result PostSigned(const std::string& data, const std::string& key) const {
    return PostFields({{"sign", KeyRing::Sign(key, data), "", ""}, {"data", data, "", ""}});
  }
  httplib::Result Get(const std::string& path) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    return client.Get(path);
  }

 private:
  testsupport::TempDir dir_{"collect"};
  testsupport::ChildProcess process_;
  int port_ = 0;
};

}  // namespace collecttest
