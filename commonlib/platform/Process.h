// Starting, waiting for, finding and ending processes (only the application uses these).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessInfo {
  pid_t processId = 0;
};

// Starts `application` with the argument vector `arguments` (argv[1..]; argv[0] is the
// application itself) — never through a shell, so every argument reaches the program exactly
// as given. The child gets the caller's environment and current directory and none of our
// descriptors beyond standard input, output and error. With `ownSession` the child is put in
// a session of its own so it outlives us and our terminal. An empty `application` takes
// arguments[0] as the program, searched on PATH. Returns 0 (and the id in `info`) or an errno.
int RunProgram(const std::string& application, const std::vector<std::string>& arguments, ProcessInfo* info,
               bool ownSession = false);
// The program and its arguments as one line for logs (arguments with blanks or quotes quoted).
std::string FormatCommandLine(const std::string& application, const std::vector<std::string>& arguments);
// Waits until the process has ended (a child of ours is reaped); `timeoutMs` < 0 waits without
// limit. True when it has ended. `exitCode`, if given, gets a child's exit status (128 + signal
// when it was killed), -1 for a process that is not our child.
bool WaitForProcess(pid_t pid, int timeoutMs, int* exitCode = nullptr);
// Ends the process: SIGTERM, up to `graceMs` to end, then SIGKILL. True when it is gone.
bool TerminateProcessById(pid_t pid, int graceMs = 500);

// Id of the first other process whose executable (or, for a script run by an interpreter,
// the script) path starts with `path`, compared without regard to letter case; 0 if none.
pid_t FindProcessByPath(const std::string& path);
// Terminates every other process whose executable (or script) file name equals `exeName`
// exactly; returns how many matched, terminated or not.
int KillProcessesByName(const std::string& exeName);
// Nothing to enable on this platform.
bool EnableDebugPrivilege();
