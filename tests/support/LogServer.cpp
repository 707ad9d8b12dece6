// Starts the Python log server and reads its request log.
#include "tests/support/LogServer.h"

#include <json/reader.h>

#include <sstream>

namespace testsupport {

// Runs the script as a child process that appends what it receives to a log in a temporary
// directory, one JSON value per line. Start passes the signing key and fills in the port that Url
// uses. Uploads parses the whole log again on each call and still works after Stop.
LogServer::LogServer() = default;
LogServer::~LogServer() { Stop(); }

bool LogServer::Start(const std::string& key, std::string& error, double delaySeconds) {
  Stop();
  dir_ = std::make_unique<TempDir>("logserver");
  std::string script = std::string(LMXQ_FIXTURES_DIR) + "/log_server.py";
  return process_.StartServer(
      {"python3", script, "--key", key, "--log", dir_->File("uploads.log"), "--delay", std::to_string(delaySeconds)},
      dir_->File("stderr.log"), port_, error);
}

void LogServer::Stop() { process_.Stop(); }

std::string LogServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/xq/data/rece_download_data";
}

std::vector<Json::Value> LogServer::Uploads() const {
  std::vector<Json::Value> out;
  // Before the first Start there is no directory, and the list is empty.
  if (!dir_) return out;
  std::istringstream in(ReadFile(dir_->File("uploads.log")));
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value entry;
    std::string errors;
    // A line that does not parse, such as one only partly written, is left out.
    if (reader->parse(line.data(), line.data() + line.size(), &entry, &errors)) out.push_back(entry);
  }
  return out;
}

}  // namespace testsupport
