// Starts tests/fixtures/fault_server.py and learns its port from its first line.
#include "tests/support/FaultServer.h"

#include <sstream>

namespace testsupport {

FaultServer::FaultServer() = default;
FaultServer::~FaultServer() { Stop(); }

bool FaultServer::Start(std::string& error, const std::string& address) {
  Stop();
  dir_ = std::make_unique<TempDir>("faults");
  address_ = address;
  std::string script = std::string(LMXQ_FIXTURES_DIR) + "/fault_server.py";
  if (!process_.Start({"python3", script, "--host", address, "--port", "0", "--log", dir_->File("requests.log")},
                      dir_->File("stderr.log"), true)) {
    error = "cannot start python3";
    return false;
  }
  std::string line;
  if (!process_.ReadLine(line, 10000) || line.rfind("PORT ", 0) != 0) {
    error = "fault server did not start: " + ReadFile(dir_->File("stderr.log"));
    Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  return true;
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
