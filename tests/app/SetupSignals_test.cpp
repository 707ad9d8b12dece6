// lmxq-setup as a process: SIGTERM and SIGINT end a hidden run that waits on a deployment
// that never answers, promptly and through the normal shutdown (window closed, exit
// 128 + signal); --help, --version and the command-line warnings come before anything
// else; a display that cannot be opened is one line and exit 2.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

// A TCP port that takes connections into its backlog and never answers them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

bool WaitForText(const std::string& file, const std::string& text, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (testsupport::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

TEST(SetupSignals, TerminationSignalsShutDownInOrder) {
  const std::string setup = std::string(LMXQ_BINARY_DIR) + "/app/lmxq-setup";
  ASSERT_TRUE(std::filesystem::exists(setup)) << setup << " is built with the tests";
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    testsupport::TempDir temp("setupsig");
    SilentServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string silent = "127.0.0.1:" + std::to_string(server.Port());
    // The program decides its hidden-mode directory from where it lies: a copy inside the
    // temporary directory keeps it there.
    const std::string program = temp.File("bin/lmxq-setup");
    std::filesystem::create_directories(temp.File("bin"));
    std::filesystem::copy_file(setup, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    const std::string log = temp.File("lmxq.log");
    const std::string settings = temp.Write(
        "settings.ini", "[endpoints]\ndescriptor_urls = http://" + silent + "/lminstall.txt;http://" + silent +
                            "/lminstall.txt;http://" + silent + "/lminstall.txt\nlog_server_url = http://" + silent +
                            "/api/xq/data/rece_download_data\n[network]\nprobe_dns_servers = " + silent + ";" + silent +
                            ";" + silent + ";" + silent + "\npublic_resolvers = " + silent +
                            "\nspare_default = 127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;"
                            "127.0.0.8;127.0.0.9;127.0.0.10;127.0.0.11\n"
                            "spare_8 = 127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8;"
                            "127.0.0.9\nspare_2 = 127.0.0.2;127.0.0.3\n[system]\ncommon_appdata_dir = " +
                            temp.Path() + "\nregistry_file = " + temp.File("registry.ini") +
                            "\ninstall_roots = " + temp.Path() + "\nlog_file = " + log + "\n");
    ScopedEnv settingsEnv("LMXQ_SETTINGS", settings);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", temp.Path());  // the single-instance lock
    ScopedEnv platformEnv("QT_QPA_PLATFORM", "offscreen");

    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({program, "--hide"}, temp.File("stderr.txt")));
    ASSERT_TRUE(WaitForText(log, "静默安装到", 20000)) << testsupport::ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled in its loop
    ASSERT_EQ(::kill(child.Pid(), signalNumber), 0);
    EXPECT_EQ(child.Wait(5000), 128 + signalNumber) << testsupport::ReadFile(temp.File("stderr.txt"));
    const std::string text = testsupport::ReadFile(log);
    const size_t got = text.find("收到信号 " + std::to_string(signalNumber));
    const size_t closed = text.find("window InstallPackages closed with 1");
    EXPECT_NE(got, std::string::npos) << text;
    EXPECT_NE(closed, std::string::npos) << text;
    EXPECT_LT(got, closed) << text;
  }
}

namespace {

struct SetupRun {
  int code;
  std::string output;  // standard output and error
};

SetupRun RunSetup(const std::vector<std::string>& args, const testsupport::TempDir& temp) {
  std::vector<std::string> argv = {std::string(LMXQ_BINARY_DIR) + "/app/lmxq-setup"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int code = testsupport::RunProgram(argv, temp.File("out.txt"), 30000);
  return {code, testsupport::ReadFile(temp.File("out.txt"))};
}

}  // namespace

// Answered before the settings, the display or the network are looked at: a broken
// settings overlay and no display change nothing.
TEST(SetupCommandLine, HelpAndVersionComeFirst) {
  testsupport::TempDir temp("setupcli");
  ScopedEnv settingsEnv("LMXQ_SETTINGS", temp.File("missing.ini"));
  ScopedEnv display("DISPLAY", "");
  ScopedEnv platformEnv("QT_QPA_PLATFORM", "");
  ::unsetenv("QT_QPA_PLATFORM");
  const struct {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> texts;
  } cases[] = {
      {{"--help"},
       0,
       {"--hide", "-r, --run 0|1", "Exit codes:", "  4    the package is damaged", "~/.local/state/lmxq"}},
      {{"-?"}, 0, {"Exit codes:"}},
      {{"-i", "7", "--help"}, 0, {"usage: lmxq-setup"}},
      {{"--version"}, 0, {"lmxq-setup 1."}},
      {{"-V"}, 0, {"lmxq-setup 1."}},
      // The settings are read after the options: the overlay's failure is the exit code.
      {{"-x", "3"}, 2, {"warning: unrecognized option -x", "missing.ini"}},
      {{"-i"}, 2, {"warning: --id requires"}},
  };
  for (const auto& c : cases) {
    const SetupRun run = RunSetup(c.args, temp);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.code, c.code);
    for (const std::string& text : c.texts) EXPECT_NE(run.output.find(text), std::string::npos) << text;
  }
}

TEST(SetupCommandLine, DisplayThatCannotBeOpenedIsOneLineAndExit2) {
  testsupport::TempDir temp("setupcli");
  const std::string settings = temp.Write("settings.ini", "[system]\nlog_file = " + temp.File("lmxq.log") +
                                                              "\ncommon_appdata_dir = " + temp.Path() +
                                                              "\nregistry_file = " + temp.File("registry.ini") + "\n");
  ScopedEnv settingsEnv("LMXQ_SETTINGS", settings);
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", temp.Path());
  ScopedEnv display("DISPLAY", ":97");  // no X server answers there
  ScopedEnv wayland("WAYLAND_DISPLAY", "");
  ScopedEnv platformEnv("QT_QPA_PLATFORM", "");
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("WAYLAND_DISPLAY");
  const SetupRun run = RunSetup({}, temp);
  EXPECT_EQ(run.code, 2) << run.output;
  EXPECT_EQ(run.output.rfind("lmxq-setup: cannot open the display", 0), 0u) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}
