// Starts tests/fixtures/range_fault_server.py and reads its request log.
#include "tests/support/RangeFaultServer.h"

#include <sstream>

namespace testsupport {

// Runs the fault script as a child process and turns its two log files back into structs. Each
// Start replaces the temp dir and sets the port, which Url and both log readers depend on, so call
// it first. Stop ends only the process: the directory stays, and the logs can still be read
// afterwards.
RangeFaultServer::RangeFaultServer() = default;
RangeFaultServer::~RangeFaultServer() { Stop(); }

bool RangeFaultServer::Start(std::string& error, const RangeFaultOptions& options) {
  // An earlier process must end first, because assigning dir_ below deletes the directory its logs
  // are in.
  Stop();
  dir_ = std::make_unique<TempDir>("rangefaults");
  const std::string script = std::string(LMXQ_FIXTURES_DIR) + "/range_fault_server.py";
  // 0.0.0.0 inside the test's loopback-only namespace: every 127.0.0.x reaches it.
  std::string hosts = options.addresses.empty() ? "0.0.0.0" : "";
  for (const std::string& address : options.addresses) hosts += (hosts.empty() ? "" : ",") + address;
  std::vector<std::string> argv = {
      "python3", script, "--host", hosts, "--port", std::to_string(options.port), "--log", dir_->File("requests.log")};
  if (!options.file.empty()) argv.insert(argv.end(), {"--file", options.file});
  if (!options.mode.empty()) argv.insert(argv.end(), {"--mode", options.mode});
  return process_.StartServer(argv, dir_->File("stderr.log"), port_, error);
}

void RangeFaultServer::Stop() { process_.Stop(); }

std::string RangeFaultServer::Url(const std::string& pathAndQuery, const std::string& address) const {
  return "http://" + address + ":" + std::to_string(port_) + pathAndQuery;
}

std::vector<RangeFaultRequest> RangeFaultServer::Requests() const {
  std::vector<RangeFaultRequest> out;
  if (!dir_) return out;
  std::istringstream in(ReadFile(dir_->File("requests.log")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RangeFaultRequest r;
    fields >> r.serverAddress >> r.target >> r.range >> r.bytesSent;
    // The rest of the line goes to ifRange whole, so a value with spaces survives; std::ws drops
    // the separator before it.
    std::getline(fields >> std::ws, r.ifRange);
    out.push_back(r);
  }
  return out;
}

std::vector<RangeFaultHeaders> RangeFaultServer::RequestHeaders() const {
  std::vector<RangeFaultHeaders> out;
  if (!dir_) return out;
  std::istringstream in(ReadFile(dir_->File("requests.log.headers")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RangeFaultHeaders r;
    std::getline(fields, r.serverAddress, '\t');
    std::getline(fields, r.target, '\t');
    // After the first two columns each one is "name: value". Only the first ": " splits, so a
    // value may contain another; a column without it is skipped, and a repeated name keeps its
    // last value.
    for (std::string field; std::getline(fields, field, '\t');) {
      const size_t colon = field.find(": ");
      if (colon != std::string::npos) r.headers[field.substr(0, colon)] = field.substr(colon + 2);
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace testsupport
