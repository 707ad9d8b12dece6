// Starts tests/fixtures/fault_server.py and learns its port from its first line.
#include "tests/support/FaultServer.h"

#include <sstream>

namespace testsupport {

// Runs the script as a child process that logs requests into a temporary directory. Start sets the
// address and port that Url builds on. Requests reads the log from disk, so it also works after
// Stop, until the next Start replaces the directory.
FaultServer::FaultServer() = default;
FaultServer::~FaultServer() { Stop(); }

bool FaultServer::Start(std::string& error, const std::string& address) {
  // An earlier server must end before dir_, which holds its log, is replaced.
  Stop();
  dir_ = std::make_unique<TempDir>("faults");
  address_ = address;
  std::string script = std::string(LMXQ_FIXTURES_DIR) + "/fault_server.py";
  return process_.StartServer(
      {"python3", script, "--host", address, "--port", "0", "--log", dir_->File("requests.log")},
      dir_->File("stderr.log"), port_, error);
}

void FaultServer::Stop() { process_.Stop(); }

std::string FaultServer::Url(const std::string& pathAndQuery) const {
  return "http://" + address_ + ":" + std::to_string(port_) + pathAndQuery;
}

std::vector<std::string> FaultServer::Requests() const {
  std::vector<std::string> out;
  if (!dir_) return out;
  std::istringstream in(ReadFile(dir_->File("requests.log")));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace testsupport
