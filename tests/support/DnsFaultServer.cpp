// Starts the Python DNS fault server and reads the port it prints.
#include "tests/support/DnsFaultServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Spawns the script with its standard output on a pipe, then blocks until a full line, end of file
// or ten seconds without output. The number in that line becomes port_, so Server() gives a usable
// address only once Start has returned true. Stop kills and reaps the child, and the destructor
// calls it.
extern char** environ;

namespace testsupport {

DnsFaultServer::~DnsFaultServer() { Stop(); }

bool DnsFaultServer::Start(const std::string& mode) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string script = std::string(LMXQ_FIXTURES_DIR) + "/dns_fault_server.py";
  std::vector<std::string> args = {"python3", script, mode};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or read would not see end of file when the script dies early.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return false;
  }
  std::string line;
  pollfd wait{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 10000) == 1) {
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    line.append(buffer, n);
  }
  close(fds[0]);
  // atoi gives 0 for an empty or non-numeric line, which counts as a failed start.
  port_ = static_cast<uint16_t>(atoi(line.c_str()));
  if (port_ == 0) Stop();
  return port_ != 0;
}

void DnsFaultServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testsupport
