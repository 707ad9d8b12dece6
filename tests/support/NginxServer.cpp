// nginx for tests: config generation, start, readiness, access-log parsing.
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

// Writes an nginx configuration from options, starts nginx on one port shared by the configured
// addresses, and reads its access log back as requests. Options must be set before Start, which
// returns true once each address accepts a connection. The query methods parse the log anew on
// each call, so they see requests as they are logged and still work after Stop. BindOk supports
// the port search by binding a socket and releasing it at once.
bool BindOk(const std::string& address, uint16_t port, uint16_t* chosen) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (ok && chosen) {
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *chosen = ntohs(sa.sin_port);
  }
  close(fd);
  return ok;
}

}  // namespace

uint16_t FindFreePort(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint16_t port = 0;
    if (!BindOk(addresses[0], 0, &port)) return 0;
    bool all = true;
    for (size_t i = 1; i < addresses.size() && all; ++i) all = BindOk(addresses[i], port, nullptr);
    if (all) return port;
  }
  return 0;
}

bool CanConnect(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

NginxServer::NginxServer() = default;
NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::Config() const {
  const bool tls = !options.certFile.empty() && !options.keyFile.empty();
  const std::string p = dir_->Path();
  std::ostringstream c;
  // Running as root, the workers would otherwise switch to "nobody" and lose access.
  if (geteuid() == 0) c << "user root;\n";
  // "daemon off" keeps nginx as the direct child, so process_ can watch and stop it. The pid file,
  // logs and temporary paths lie in this server's own directory, so servers running side by side
  // do not share them.
  c << "worker_processes 1;\n"
    << "daemon off;\n"
    << "pid " << p << "/nginx.pid;\n"
    << "error_log " << p << "/error.log warn;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  access_log off;\n"
    << "  client_body_temp_path " << p << "/client_body;\n"
    << "  proxy_temp_path " << p << "/proxy;\n"
    << "  fastcgi_temp_path " << p << "/fastcgi;\n"
    << "  uwsgi_temp_path " << p << "/uwsgi;\n"
    << "  scgi_temp_path " << p << "/scgi;\n"
    << "  types { application/octet-stream bin; text/plain txt; }\n"
    << "  default_type application/octet-stream;\n"
    << "  sendfile on;\n"
    << "  keepalive_timeout 30;\n"
    << "  log_format lmxq '$server_addr $request_method \"$request_uri\" $status $body_bytes_sent $connection "
       "\"$http_range\"';\n"
    << "  server {\n";
  // The addresses share port_, and $server_addr in the log tells them apart, which CountRequests
  // and BytesSent rely on.
  for (const auto& a : options.addresses) c << "    listen " << a << ":" << port_ << (tls ? " ssl" : "") << ";\n";
  c << "    server_name _;\n"
    << "    root " << options.root << ";\n"
    << "    access_log " << p << "/access.log lmxq;\n";
  if (tls) {
    c << "    ssl_certificate " << options.certFile << ";\n"
      << "    ssl_certificate_key " << options.keyFile << ";\n";
  }
  if (options.limitRateBytes > 0) c << "    limit_rate " << options.limitRateBytes << ";\n";
  // "location =" matches the exact path: a redirect for /a leaves /a/b alone.
  for (const auto& [path, target] : options.redirects) {
    c << "    location = " << path << " { return 302 " << target << "; }\n";
  }
  // Copied in unchanged inside the server block, so it must hold complete directives with their
  // semicolons.
  c << options.extraServerConfig << "\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

bool NginxServer::Start(std::string& error) {
  Stop();
  dir_ = std::make_unique<TempDir>("nginx");
  port_ = options.port ? options.port : FindFreePort(options.addresses);
  if (port_ == 0) {
    error = "no free port";
    return false;
  }
  // Config reads dir_ and port_, so both must be set by now.
  std::string conf = dir_->Write("nginx.conf", Config());
  std::string log = dir_->File("stderr.log");
  if (!process_.Start({"nginx", "-e", dir_->File("error.log"), "-p", dir_->Path(), "-c", conf}, log)) {
    error = "cannot start nginx";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    // After the first address that refuses, the rest are skipped; the next round begins again with
    // the first.
    for (const auto& a : options.addresses) all = all && CanConnect(a, port_);
    if (all) return true;
    // An nginx that has already exited, for instance over a bad configuration, ends the wait
    // before the ten seconds are up.
    if (process_.Wait(0) != -1 || !process_.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error = "nginx did not come up:\n" + ReadFile(log) + ReadFile(dir_->File("error.log"));
  Stop();
  return false;
}

// Replaces root, addresses and rate limit in options; other settings, such as certificates and
// redirects, stay as the caller left them.
bool NginxServer::Serve(TempDir& root, const std::string& name, const std::string& content,
                        std::vector<std::string> addresses, uint64_t rateBytes, std::string& error) {
  root.Write(name, content);
  options.root = root.Path();
  options.addresses = std::move(addresses);
  options.limitRateBytes = rateBytes;
  return Start(error);
}

void NginxServer::Stop() { process_.Stop(); }

std::string NginxServer::Url(const std::string& path, const std::string& host) const {
  const bool tls = !options.certFile.empty();
  // With no host given, addresses must not be empty.
  std::string h = host.empty() ? options.addresses.front() : host;
  return std::string(tls ? "https://" : "http://") + h + ":" + std::to_string(port_) + path;
}

std::vector<NginxRequest> NginxServer::Requests() const {
  std::vector<NginxRequest> out;
  if (!dir_) return out;
  std::istringstream in(ReadFile(dir_->File("access.log")));
  std::string line;
  while (std::getline(in, line)) {
    NginxRequest r;
    std::istringstream l(line);
    std::string uri, range;
    l >> r.serverAddress >> r.method >> uri >> r.status >> r.bodyBytes >> r.connection;
    std::getline(l, range);
    auto unquote = [](std::string s) {
      size_t a = s.find('"'), b = s.rfind('"');
      // Takes what lies between the first and last quote, or the whole text without a pair. nginx
      // logs a missing Range header as "-".
      return (a != std::string::npos && b > a) ? s.substr(a + 1, b - a - 1) : s;
    };
    r.uri = unquote(uri);
    r.range = unquote(range);
    out.push_back(r);
  }
  return out;
}

// nginx logs a request when it finishes, so a client can have its answer before the line is there.
// Tests wait here before they count.
bool NginxServer::WaitForRequests(size_t count, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int NginxServer::CountRequests(const std::string& serverAddress) const {
  int n = 0;
  for (const auto& r : Requests()) n += r.serverAddress == serverAddress;
  return n;
}

uint64_t NginxServer::BytesSent(const std::string& serverAddress) const {
  uint64_t n = 0;
  // Sums $body_bytes_sent, which leaves out the response headers.
  for (const auto& r : Requests()) n += r.serverAddress == serverAddress ? r.bodyBytes : 0;
  return n;
}

}  // namespace testsupport
