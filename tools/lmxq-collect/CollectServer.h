// CollectServer: the collector's HTTP side (cpp-httplib): the report endpoint, the
// dashboard, the JSON API, the CSV export, /metrics and /healthz.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/lmxq-collect/ReportParser.h"

class CollectMetrics;
class KeyRing;
class Pseudonymizer;
class ReportStore;
class ReportWriter;
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;                // 0: any free port
  size_t maxBodyBytes = 1 << 20;  // larger uploads are refused with 413
  int threads = 64;               // connections served at once
  ParseLimits limits;
};

class CollectServer {
 public:
  CollectServer(ServerOptions options, const KeyRing& keys, const Pseudonymizer& pseudonyms, ReportStore& store,
                ReportWriter& writer, CollectMetrics& metrics, std::function<int64_t()> now);
  ~CollectServer();

  // Binds the listening socket; false with a message when it cannot.
  bool Bind(std::string& error);
  int Port() const { return port_; }
  // Serves until Stop(); requests in flight are answered before it returns.
  void Run();
  void Stop();

 private:
  void Upload(const httplib::Request& req, httplib::Response& res);
  void Refuse(httplib::Response& res, int status, const std::string& reason, int outcome);
  void Page(const httplib::Request& req, httplib::Response& res);
  void Api(const httplib::Request& req, httplib::Response& res);
  void Export(const httplib::Request& req, httplib::Response& res);

  ServerOptions options_;
  const KeyRing& keys_;
  const Pseudonymizer& pseudonyms_;
  ReportStore& store_;
  ReportWriter& writer_;
  CollectMetrics& metrics_;
  std::function<int64_t()> now_;
  std::unique_ptr<httplib::Server> http_;
  int listenFd_ = -1;
  int port_ = 0;
};
