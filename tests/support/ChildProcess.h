// A helper process for tests (nginx, openssl, a Python server): started from an
// argument vector (never a shell), optionally with its standard output on a pipe,
// stopped with SIGTERM (then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (searched in PATH). Standard error goes to `stderrFile` (or is
  // inherited when empty); with `pipeStdout` standard output can be read with
  // ReadLine. False when the program cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::string& stderrFile = "", bool pipeStdout = false);
  // Starts a server program that prints "PORT <n>" as its first line once it listens,
  // and reads that port. On failure `error` says why (with the program's standard
  // error) and the program is stopped.
  bool StartServer(const std::vector<std::string>& argv, const std::string& stderrFile, uint16_t& port,
                   std::string& error);
  // One line of standard output without its line end; false on end or time-out.
  bool ReadLine(std::string& line, int timeoutMs);
  // SIGTERM, up to 5 s for the exit, then SIGKILL. Returns the wait status.
  int Stop();
  // Waits for the process to end by itself; returns its exit code (-1 on signal or time-out).
  int Wait(int timeoutMs);
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
};

// Runs a program to its end; returns its exit code, or -1. Output goes to `logFile`.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = "", int timeoutMs = 60000);

}  // namespace testsupport
