// The parts of a test program's entry that do not depend on its main loop.
//
// Programs a test starts (servers, fake installers, launchers started in their own
// session) must not outlive it: one left behind keeps the runner's output pipe open
// and turns a single failure into a suite-wide time-out. The test program is made a
// subreaper, so orphaned grandchildren become its children, and ends them all on exit.
#include "tests/support/TestProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Plain reads: a process that ends meanwhile makes the read fail with ESRCH, which a
// stream would turn into an exception.
std::string ReadStat(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadStat(name);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::string state;
    long parent = 0;
    std::istringstream(stat.substr(close + 2)) >> state >> parent;
    if (parent == ::getpid()) children.push_back(pid_t(std::stol(name)));
  }
  ::closedir(proc);
  return children;
}

void EndChildren() {
  // Orphans keep arriving while their parents die, so sweep until none is left.
  for (int round = 0; round < 20; ++round) {
    const std::vector<pid_t> children = ChildrenOfThisProcess();
    if (children.empty()) return;
    for (pid_t child : children) ::kill(child, SIGKILL);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
  }
}

}  // namespace

namespace testsupport {

void PrepareTestProgram(int& argc, char** argv) {
  setenv("LMXQ_QUIET", "1", 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  testing::InitGoogleTest(&argc, argv);
}

void EndLeftoverChildren() { EndChildren(); }

}  // namespace testsupport
