// Fresh network namespaces for tests (unshare(2) in a forked child).
#include "tests/support/FreshNetns.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace testsupport {

// Forks, moves the child into a new network namespace and brings its text back through a pipe
// behind a one-character marker, '+' if unshare worked and '-' if not. A child that dies, exits
// non-zero or sends nothing gives ChildFailed. The two helpers act on the calling process or its
// namespace, so calling them inside body spares the parent.
NetnsRun RunInFreshNetns(const std::function<std::string()>& body, std::string& output) {
  output.clear();
  int fds[2];
  if (pipe(fds) != 0) return NetnsRun::Unavailable;
  pid_t child = fork();
  if (child < 0) return NetnsRun::Unavailable;
  if (child == 0) {
    close(fds[0]);
    // Appended, not "+" + body(): GCC 12 at -O3 reports a false -Wrestrict in that operator+.
    std::string text = unshare(CLONE_NEWNET) == 0 ? "+" : "-";
    if (text == "+") text += body();
    ssize_t written = write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // Without this close the read loop would not end. Reading precedes waitpid, because a child with
  // more text than the pipe holds blocks in write.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) return NetnsRun::ChildFailed;
  bool ran = output[0] == '+';
  output.erase(0, 1);
  return ran ? NetnsRun::Ran : NetnsRun::Unavailable;
}

bool DropRawSocketCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Cleared in both sets, since a bit left in permitted could be raised again.
  data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
  data[CAP_TO_INDEX(CAP_NET_RAW)].permitted &= ~CAP_TO_MASK(CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

bool AllowPingSockets() {
  std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
  range << "0 2147483647\n";
  range.flush();
  return static_cast<bool>(range);
}

}  // namespace testsupport
