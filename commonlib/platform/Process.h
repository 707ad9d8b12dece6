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
// Like RunProgram, but the child leads a new process group (whose id is the child's), so
// that it and everything it starts can be ended together.
int RunProgramInGroup(const std::string& application, const std::vector<std::string>& arguments,
                      ProcessInfo* info);
// Ends a process group: SIGTERM to all of it, up to `graceMs` for its leader to end (a
// child of ours is reaped), then SIGKILL to whatever is left of the group.
void TerminateProcessGroup(pid_t group, int graceMs = 500);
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
// Terminates every other process of this user whose executable (or script) is the file
// `exePath` (its folder resolved; a file replaced or removed since it started counts as
// the same file); returns how many matched. Processes of other users are never touched.
int KillOwnProcessesAt(const std::string& exePath);
// Nothing to enable on this platform.
bool EnableDebugPrivilege();
