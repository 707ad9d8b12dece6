// Processes through posix_spawn, waitpid, kill and the /proc file system.
#include "commonlib/platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"

extern char** environ;

static constexpr const char* kLogModule = ".\\util\\CommonUtils";

namespace {

// A process can end while its /proc files are read; the read then fails with ESRCH,
// which must read as "nothing" (a stream would throw out of the process walk).
std::string ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::string> ReadCmdline(pid_t pid) {
  const std::string raw = ReadProcFile(pid, "cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\0') continue;
    args.push_back(raw.substr(start, i - start));
    start = i + 1;
  }
  if (start < raw.size()) args.push_back(raw.substr(start));
  return args;
}

// Only regular files are read: an argument naming a FIFO or a device must not block the walk.
bool StartsWithShebang(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char magic[2] = {};
  const bool script =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, magic, 2) == 2 && magic[0] == '#' && magic[1] == '!';
  ::close(fd);
  return script;
}

// The script a process runs through an interpreter ("/bin/sh /opt/x/run.sh ..."): the first
// argument after the interpreter that is not an option, if it is a "#!" file.
std::string ScriptOf(pid_t pid) {
  const std::vector<std::string> args = ReadCmdline(pid);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i][0] == '-') continue;
    std::string script = args[i];
    if (script[0] != '/') script = ReadLink("/proc/" + std::to_string(pid) + "/cwd") + "/" + script;
    return StartsWithShebang(script) ? script : std::string();
  }
  return {};
}

// Calls `visit(pid, paths)` for every other process whose executable can be read; `paths`
// holds the executable and, for an interpreter, its script. Stops when `visit` returns false.
void ForEachOtherProcess(const std::function<bool(pid_t, const std::vector<std::string>&)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = pid_t(ToInt64(name));
    if (pid == self) continue;
    std::vector<std::string> paths;
    const std::string exe = ReadLink("/proc/" + name + "/exe");
    if (exe.empty()) continue;
    paths.push_back(exe);
    const std::string script = ScriptOf(pid);
    if (!script.empty()) paths.push_back(script);
    if (!visit(pid, paths)) break;
  }
  ::closedir(proc);
}

bool IsZombie(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool ProcessExists(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return !IsZombie(pid);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // No inherited descriptors, a clean signal state (we may ignore SIGPIPE; the child must
  // not inherit that), and optionally a session of its own.
  void Prepare(bool ownSession, bool ownGroup) {
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigmask(&attr_, &empty);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    if (ownGroup) {
      ::posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attr_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

namespace {

int Spawn(const std::string& application, const std::vector<std::string>& arguments, ProcessInfo* info,
          bool ownSession, bool ownGroup) {
  if (application.empty() && arguments.empty()) return EINVAL;
  std::vector<std::string> argvText;
  if (!application.empty()) argvText.push_back(application);
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  setup.Prepare(ownSession, ownGroup);
  pid_t pid = 0;
  const int rc = application.empty()
                     ? ::posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ)
                     : ::posix_spawn(&pid, application.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return rc;
  if (info) info->processId = pid;
  return 0;
}

}  // namespace

int RunProgram(const std::string& application, const std::vector<std::string>& arguments, ProcessInfo* info,
               bool ownSession) {
  return Spawn(application, arguments, info, ownSession, false);
}

int RunProgramInGroup(const std::string& application, const std::vector<std::string>& arguments,
                      ProcessInfo* info) {
  return Spawn(application, arguments, info, false, true);
}

void TerminateProcessGroup(pid_t group, int graceMs) {
  if (group <= 1) return;
  if (::kill(-group, SIGTERM) != 0) return;  // nothing left of it
  WaitForProcess(group, graceMs);
  ::kill(-group, SIGKILL);
}

std::string FormatCommandLine(const std::string& application, const std::vector<std::string>& arguments) {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
  // operator+(const char*, std::string&&).
  const auto appendQuoted = [](std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"'") == std::string::npos) {
      line += arg;
      return;
    }
    line += '"';
    line += ReplaceAll(arg, "\"", "\\\"");
    line += '"';
  };
  std::string line;
  appendQuoted(line, application);
  for (const std::string& arg : arguments) {
    line += ' ';
    appendQuoted(line, arg);
  }
  return line;
}

bool WaitForProcess(pid_t pid, int timeoutMs, int* exitCode) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (reaped == pid) {
      if (exitCode) *exitCode = ExitCodeOf(status);
      return true;
    }
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0 && !ProcessExists(pid)) {  // not our child: watch it from the outside
      if (exitCode) *exitCode = -1;
      return true;
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool TerminateProcessById(pid_t pid, int graceMs) {
  if (pid <= 0) return false;
  if (::kill(pid, SIGTERM) != 0) return errno == ESRCH;
  if (WaitForProcess(pid, graceMs)) return true;
  ::kill(pid, SIGKILL);
  return WaitForProcess(pid, 2000);
}

pid_t FindProcessByPath(const std::string& path) {
  // An empty prefix would match every process, and callers terminate what is found.
  if (path.empty()) return 0;
  const std::string wanted = ToLower(path);
  pid_t found = 0;
  ForEachOtherProcess([&](pid_t pid, const std::vector<std::string>& paths) {
    for (const std::string& candidate : paths) {
      if (ToLower(candidate.substr(0, wanted.size())) == wanted) {
        found = pid;
        return false;
      }
    }
    return true;
  });
  return found;
}

namespace {

// A process of this user: its real and effective user ids are ours (the owner of its
// /proc entry is root for a process that is not dumpable, so it cannot tell).
bool OwnedByUs(pid_t pid) {
  const std::string status = ReadProcFile(pid, "status");
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  std::istringstream ids(status.substr(line + 5));
  unsigned long real = 0, effective = 0;
  if (!(ids >> real >> effective)) return false;
  return real == ::geteuid() && effective == ::geteuid();
}

// The kernel names an executable that was removed or replaced "<path> (deleted)".
std::string WithoutDeletedMark(const std::string& path) {
  static const std::string kMark = " (deleted)";
  if (path.size() > kMark.size() && path.compare(path.size() - kMark.size(), kMark.size(), kMark) == 0)
    return path.substr(0, path.size() - kMark.size());
  return path;
}

}  // namespace

int KillOwnProcessesAt(const std::string& exePath) {
  const std::filesystem::path wanted(exePath);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(wanted.parent_path(), error);
  if (error || exePath.empty()) return 0;
  const std::string target = (folder / wanted.filename()).string();
  std::vector<pid_t> matches;
  ForEachOtherProcess([&](pid_t pid, const std::vector<std::string>& paths) {
    for (const std::string& candidate : paths) {
      if (WithoutDeletedMark(candidate) == target && OwnedByUs(pid)) {
        matches.push_back(pid);
        break;
      }
    }
    return true;
  });
  for (pid_t pid : matches) TerminateProcessById(pid);
  return int(matches.size());
}

bool EnableDebugPrivilege() { return true; }
