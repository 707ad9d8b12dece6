// Starts dnsmasq for a test: its own hosts file, no upstream servers, no system
// configuration, foreground, on 127.0.0.1 only.
#include "tests/support/DnsmasqServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Runs dnsmasq on a hosts file built from the stored records, and offers a UDP socket that just
// counts what reaches it. Binding a loopback UDP port serves three ends here: finding a free port,
// seeing whether dnsmasq has taken it, and holding the silent server's port. Records must be added
// before Start, which writes the hosts file once.
extern char** environ;

namespace testsupport {

namespace {

// Returns an open socket, or -1, also when the port is already taken; port 0 lets the kernel
// choose.
int BindUdp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

uint16_t FreeUdpPort() {
  int fd = BindUdp(0);
  if (fd < 0) return 0;
  uint16_t port = LocalPort(fd);
  close(fd);
  return port;
}

DnsmasqServer::~DnsmasqServer() { Stop(); }

void DnsmasqServer::AddRecord(const std::string& name, const std::string& address) {
  hostsLines_.push_back(address + " " + name);
}

std::string DnsmasqServer::Server() const { return "127.0.0.1:" + std::to_string(port_); }

bool DnsmasqServer::Start(std::string& error) {
  dir_ = std::make_unique<TempDir>("dnsmasq");
  std::string hosts = dir_->File("hosts");
  {
    // The inner scope closes the stream, so the lines are written out before dnsmasq reads the
    // file.
    std::ofstream out(hosts);
    for (const std::string& line : hostsLines_) out << line << "\n";
  }
  // Tries up to five ports, because another process can take the port between its release and
  // dnsmasq's bind.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreeUdpPort();
    std::vector<std::string> args = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--addn-hosts=" + hosts,
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=" + std::to_string(port_),
                                     "--pid-file=",
                                     "--cache-size=0",
                                     "--log-facility=" + dir_->File("log")};
    // as root it would switch to "nobody", who cannot read the private hosts file
    if (getuid() == 0) args.push_back("--user=root");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dnsmasq", nullptr, nullptr, argv.data(), environ) != 0) {
      error = "dnsmasq cannot be started";
      return false;
    }
    // Ready when its port is taken; a process that ended lost the port race.
    for (int i = 0; i < 250; ++i) {
      int status = 0;
      // The child is reaped here, so pid is cleared to keep the kill below from hitting a number
      // that may be in use again.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      // This bind fails once dnsmasq holds the port. 250 rounds of 20 ms allow about five seconds.
      int probe = BindUdp(port_);
      if (probe < 0) {
        pid_ = pid;
        break;
      }
      close(probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but not seen on its port: it is ended and reaped before the next attempt.
    if (pid > 0 && pid_ < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) error = "dnsmasq did not start listening";
  return pid_ > 0;
}

void DnsmasqServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  dir_.reset();
}

SilentUdpServer::SilentUdpServer() {
  fd_ = BindUdp(0);
  if (fd_ >= 0) port_ = LocalPort(fd_);
}

SilentUdpServer::~SilentUdpServer() {
  if (fd_ >= 0) close(fd_);
}

std::string SilentUdpServer::Server() const { return "127.0.0.1:" + std::to_string(port_); }

// Drains the queue without blocking and adds to a running total, so a second call with no new
// datagrams returns the same number. An empty datagram counts too, since recv returns 0 for it.
int SilentUdpServer::ReceivedCount() {
  char buffer[1500];
  while (recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) ++received_;
  return received_;
}

}  // namespace testsupport
