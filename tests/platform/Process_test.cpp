// Starting, waiting for, finding and ending processes.
#include "commonlib/platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/support/TempDir.h"

namespace {

// Starts real scripts and system tools as children and checks what the process functions report
// about them. RunProgram returns 0 or an errno value and fills in the process id, which the other
// calls then take; the evidence comes from files the child writes or from /proc. A child needs
// time to start, so its state is polled rather than read once. Long-running children are ended by
// the tests themselves, or they would go on running afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  std::string WriteScript(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A file that cannot be opened reads as empty, so callers can poll /proc entries without
  // checking first.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Polls until `find` gives a process id or two seconds pass (the child needs a moment to exec).
  template <typename Find>
  static pid_t WaitUntilFound(Find find) {
    for (int i = 0; i < 400; ++i) {
      if (pid_t pid = find()) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  testsupport::TempDir tmp_{"proc"};
  std::string dir_ = tmp_.Path();
};

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
  const std::string out = dir_ + "/args";
  // Each of these would arrive changed if a shell or a joined command line came between: split at
  // blanks, expanded, or dropped when empty. The first substitution would also leave a file
  // behind, which is checked at the end.
  const std::vector<std::string> args = {"a b",      "x\"y'z", "p;q", "$(touch " + dir_ + "/pwned)",
                                         "`id`",     "",       "*",   "line1\nline2",
                                         "\\back\\", "--",     "-i",  "安装"};
  const std::string script =
      WriteScript("echo args.sh", "out=\"$1\"; shift; for a; do printf '%s\\0' \"$a\"; done > \"$out\"");
  // The script takes the output path as its first argument and shifts it away. It ends each
  // remaining one with a NUL, the one byte an argument cannot contain, so the embedded line break
  // is not mistaken for a boundary.
  std::vector<std::string> argv = {out};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessInfo info;
  ASSERT_EQ(RunProgram(script, argv, &info), 0);
  ASSERT_GT(info.processId, 0);
  // No child can exit with -2, so a 0 afterwards was really written by the wait.
  int exitCode = -2;
  ASSERT_TRUE(WaitForProcess(info.processId, 10000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  std::string expected;
  // Built with an explicit length, because the literal "\0" would convert to an empty string.
  for (const std::string& arg : args) expected += arg + std::string(1, '\0');
  EXPECT_EQ(ReadAll(out), expected);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

TEST_F(ProcessTest, ExitCodeAndMissingProgram) {
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", "exit 7"}, &info), 0);
  int exitCode = 0;
  ASSERT_TRUE(WaitForProcess(info.processId, -1, &exitCode));
  EXPECT_EQ(exitCode, 7);
  // A program that cannot be started is reported by the call itself, not by a child that exits
  // with an error.
  EXPECT_EQ(RunProgram(dir_ + "/missing.exe", {}, &info), ENOENT);
  EXPECT_EQ(RunProgram("", {}, &info), EINVAL);
  // With an empty program the first argument names it; with no arguments either, as above, the
  // call gives EINVAL.
  ASSERT_EQ(RunProgram("", {"sh", "-c", "exit 3"}, &info), 0);  // searched on PATH
  ASSERT_TRUE(WaitForProcess(info.processId, -1, &exitCode));
  EXPECT_EQ(exitCode, 3);
}

TEST_F(ProcessTest, ChildGetsNoInheritedDescriptorsAndDefaultSignals) {
  // Deliberately without O_CLOEXEC, at a number the listing cannot produce itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off for the copy, so only RunProgram can keep it from the child.
  const int leaked = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaked, 100);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this unless it is reset.
  const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  const std::string out = dir_ + "/state";
  ProcessInfo info;
  const std::string command = "ls /proc/self/fd > '" + out + "'; grep SigIgn /proc/self/status >> '" + out + "'";
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", command}, &info), 0);
  ASSERT_TRUE(WaitForProcess(info.processId, 10000));
  ::signal(SIGPIPE, oldPipe);
  ::close(leaked);
  const std::string state = ReadAll(out);
  EXPECT_EQ(state.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << state;
  const size_t ignored = state.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << state;
  // The label with its tab is 8 characters long and 16 hex digits follow. Signal n has bit n - 1:
  // SIGPIPE is 13 on Linux, so the bit tested is 0x1000.
  const unsigned long long mask = std::stoull(state.substr(ignored + 8, 16), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << state;
}

TEST_F(ProcessTest, OwnSessionOutlivesUs) {
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/bin/sleep", {"30"}, &info, true), 0);
  std::string stat;
  // Until the exec is done the entry does not name sleep yet.
  for (int i = 0; i < 400 && stat.find("sleep") == std::string::npos; ++i) {
    stat = ReadAll("/proc/" + std::to_string(info.processId) + "/stat");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Fields after the command: state, parent, group, session.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  // The command stands in parentheses and may contain blanks, so reading starts two characters
  // after the last one. From "90 (sleep) S 1 90 90" come S, 1, 90 and 90.
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_EQ(session, info.processId);
  EXPECT_NE(session, ::getsid(0));
  EXPECT_TRUE(TerminateProcessById(info.processId));
  // A zero timeout succeeds only for a process that has already ended, so the terminate call must
  // not return before that.
  EXPECT_TRUE(WaitForProcess(info.processId, 0));
}

TEST_F(ProcessTest, WaitTimesOutOnARunningProcess) {
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/bin/sleep", {"30"}, &info), 0);
  EXPECT_FALSE(WaitForProcess(info.processId, 20));
  EXPECT_TRUE(TerminateProcessById(info.processId));
}

TEST_F(ProcessTest, FindScriptsByPath) {
  // A name of its own, so tests running alongside (and their fake launchers) are never touched.
  const std::string name = "LumioTest-" + std::to_string(::getpid()) + ".exe";
  // The kernel runs a script as its interpreter with the script's path as an argument, so the
  // search cannot rely on the executable alone.
  const std::string script = WriteScript(name, "while :; do sleep 0.05; done");
  ProcessInfo info;
  ASSERT_EQ(RunProgram(script, {"-i", "4", "-d"}, &info), 0);
  std::string upper = dir_;
  // The cast is needed because toupper is undefined for negative char values, which bytes of a
  // non-ASCII path can have.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(WaitUntilFound([&] { return FindProcessByPath(upper); }), info.processId);
  EXPECT_EQ(FindProcessByPath(dir_ + "/other"), 0);
  EXPECT_EQ(FindProcessByPath(""), 0);
  EXPECT_TRUE(TerminateProcessById(info.processId));
  EXPECT_EQ(FindProcessByPath(dir_), 0);
}

// Ending an old installer touches only this user's processes started from that very file.
TEST_F(ProcessTest, OnlyOwnProcessesStartedFromTheFileAreEnded) {
  const std::string name = "LumioTest-" + std::to_string(::getpid()) + ".exe";
  const std::string body = "while :; do sleep 0.05; done";
  const std::string script = WriteScript(name, body);
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/elsewhere"));
  const std::string elsewhere = WriteScript("elsewhere/" + name, body);
  const struct {
    const char* name;
    std::string program;
    bool otherUser;
    // The expected outcome of KillOwnProcessesAt(script); that same path is passed for every row,
    // whichever program was started.
    bool ended;
  } cases[] = {
      {"ours, started from the file", script, false, true},
      {"ours, the same name in another folder", elsewhere, false, false},
      {"another user's, started from the file", script, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can start a process as another user.
    if (c.otherUser && ::geteuid() != 0) continue;
    ProcessInfo info;
    if (c.otherUser) {
      // setpriv replaces itself with the script, so the process id stays the same.
      ASSERT_EQ(RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", c.program}, &info),
                0);
    } else {
      ASSERT_EQ(RunProgram(c.program, {}, &info), 0);
    }
    ASSERT_EQ(WaitUntilFound([&] { return FindProcessByPath(c.program); }), info.processId);
    // setpriv names the script too: wait until it has become the other user's shell.
    const std::string cmdline = "/proc/" + std::to_string(info.processId) + "/cmdline";
    for (int i = 0; i < 400 && c.otherUser && ReadAll(cmdline).rfind("/usr/bin/setpriv", 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The shell may be caught between fork and exec of its sleep: that child runs the file too.
    const int ended = KillOwnProcessesAt(script);
    if (c.ended) {
      EXPECT_GE(ended, 1);
    } else {
      EXPECT_EQ(ended, 0);
    }
    // The wait doubles as a check for life: a spared process must still be running at once, an
    // ended one gets two seconds to go.
    EXPECT_EQ(WaitForProcess(info.processId, c.ended ? 2000 : 0), c.ended);
    TerminateProcessById(info.processId);
  }
}

TEST_F(ProcessTest, ArgumentsNamingFifosDoNotBlockTheWalk) {
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProcessInfo reader;
  ASSERT_EQ(RunProgram("/bin/cat", {fifo}, &reader), 0);
  // cat now waits in open() for a writer; its argument is the FIFO.
  std::string cmdline;
  for (int i = 0; i < 400 && cmdline.find("pipe") == std::string::npos; ++i) {
    cmdline = ReadAll("/proc/" + std::to_string(reader.processId) + "/cmdline");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Opening a FIFO for reading waits for a writer, so a walk that opened arguments that way would
  // hang here just as cat does.
  EXPECT_EQ(FindProcessByPath(dir_ + "/nothing-runs-here"), 0);
  // Having the file as an argument is not enough: cat reads it but was not started from it.
  EXPECT_EQ(KillOwnProcessesAt(fifo), 0);
  EXPECT_TRUE(TerminateProcessById(reader.processId));
}

TEST(FormatCommandLineTest, CommandLineForLogs) {
  EXPECT_EQ(FormatCommandLine("/opt/l/LumioLauncher.exe", {"-i", "4", "-d"}), "/opt/l/LumioLauncher.exe -i 4 -d");
  // Parts with blanks are put in quotes, and quotes inside them get a backslash; plain parts, as
  // above, stay bare.
  EXPECT_EQ(FormatCommandLine("/a b/x", {"/unpack=/c d", "say \"hi\""}),
            "\"/a b/x\" \"/unpack=/c d\" \"say \\\"hi\\\"\"");
  EXPECT_TRUE(EnableDebugPrivilege());
}

}  // namespace
