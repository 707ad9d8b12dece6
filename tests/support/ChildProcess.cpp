// Spawning and stopping helper processes for tests.
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commonlib/platform/Process.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace testsupport {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stderrFile, bool pipeStdout) {
  // A second start would overwrite pid_ and lose the running child, so it is refused until Wait or
  // Stop has reaped the first.
  if (argv.empty() || pid_ > 0) return false;
  int pipeFds[2] = {-1, -1};
  // With O_CLOEXEC the child keeps only the copy made on descriptor 1. A stray write end in some
  // other program would keep ReadLine from seeing the end of output.
  if (pipeStdout && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added: descriptor 2 must be the log file before it is copied onto
  // 1.
  if (!stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  if (pipeStdout) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else if (!stderrFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go as well, or reading would not end when the child does.
  if (pipeStdout) close(pipeFds[1]);
  if (rc != 0) {
    if (pipeStdout) close(pipeFds[0]);
    return false;
  }
  pid_ = pid;
  stdoutFd_ = pipeStdout ? pipeFds[0] : -1;
  return true;
}

bool ChildProcess::StartServer(const std::vector<std::string>& argv, const std::string& stderrFile, uint16_t& port,
                               std::string& error) {
  if (!Start(argv, stderrFile, true)) {
    error = "cannot start " + argv.front();
    return false;
  }
  std::string line;
  if (!ReadLine(line, 10000) || line.rfind("PORT ", 0) != 0) {
    // For an interpreter such as python3 the script in argv[1] says more than the program name.
    error = argv.size() > 1 ? argv[1] : argv.front();
    error += " did not start: " + ReadFile(stderrFile);
    Stop();
    return false;
  }
  port = static_cast<uint16_t>(std::stoi(line.substr(5)));
  return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // One read may bring several lines or part of one, so the rest waits in pending_ for the next
    // call. A last line without '\n' is not returned.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (stdoutFd_ < 0) return false;
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{stdoutFd_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the deadline decides.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    ssize_t n = read(stdoutFd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Only a reaped child clears pid_. After a time-out it stays set, which is how Stop knows to
      // send SIGKILL and RunProgram knows to call Stop.
      pid_ = -1;
      if (stdoutFd_ >= 0) close(stdoutFd_);
      stdoutFd_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int ChildProcess::Stop() {
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int code = Wait(5000);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    code = Wait(5000);
  }
  return code;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& logFile, int timeoutMs) {
  ChildProcess p;
  if (!p.Start(argv, logFile)) return -1;
  int code = p.Wait(timeoutMs);
  if (p.Running()) p.Stop();
  // After a time-out this is still -1, whatever Stop returned.
  return code;
}

}  // namespace testsupport
