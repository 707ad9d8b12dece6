// lmxq-setup end to end, hidden, against the demo deployment inside the network
// namespace: the real program (linked or copied into the deployment so that its
// hidden-mode directory lies there) fetches the signed descriptor, downloads the
// package from nginx, installs it, writes the tag file, starts the demo launcher and
// uploads its report to the log server. Every run is bounded: a program that does not
// end in time is killed and the test fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "downloader/BlockPlan.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DemoDeployment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::ChildProcess;
using testsupport::DemoDeployment;
using testsupport::DemoOptions;
using testsupport::ReadFile;
namespace fs = std::filesystem;

const std::string kSetup = std::string(LMXQ_BINARY_DIR) + "/app/lmxq-setup";
constexpr int kRunTimeoutMs = 120000;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The size of a file, -1 when there is none.
int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Waits for something another process does (no time rule of the program is involved).
using testsupport::WaitUntil;

class SetupEndToEnd : public testing::Test {
 protected:
  void Deploy(DemoOptions options = {}) {
    demo = std::make_unique<DemoDeployment>(std::move(options));
    std::string error;
    ASSERT_TRUE(demo->Start(error)) << error;
    ASSERT_TRUE(demo->InstallProgram(kSetup, error)) << error;
    // The settings overlay, and a single-instance lock of this test's own in a runtime
    // directory as the system makes one (Qt complains on standard error otherwise).
    setenv("LMXQ_SETTINGS", demo->SettingsFile().c_str(), 1);
    fs::create_directories(RuntimeDir());
    fs::permissions(RuntimeDir(), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LMXQ_SETTINGS");
    unsetenv("XDG_RUNTIME_DIR");
  }

  bool Start(ChildProcess& process, std::vector<std::string> args) {
    args.insert(args.begin(), demo->Program());
    return process.Start(args, demo->WorkDir() + "/setup-" + std::to_string(++runs_) + ".stderr");
  }
  std::string LastStderr() const { return demo->WorkDir() + "/setup-" + std::to_string(runs_) + ".stderr"; }
  // Runs lmxq-setup to its end; -1000 when it had to be killed.
  int Run(std::vector<std::string> args) {
    ChildProcess process;
    if (!Start(process, std::move(args))) return -2000;
    const int code = process.Wait(kRunTimeoutMs);
    if (process.Running()) {
      process.Stop();
      ADD_FAILURE() << "lmxq-setup did not end within " << kRunTimeoutMs << " ms; its log:\n" << Log();
      return -1000;
    }
    return code;
  }

  std::string RuntimeDir() const { return demo->WorkDir() + "/run"; }
  std::string Log() const { return ReadFile(demo->LogFile()); }
  std::string Installed(const std::string& name) const { return demo->InstallDir() + "/" + name; }
  // The demo launcher's record: its arguments, then "sid=<session>".
  std::vector<std::string> LauncherRecord() const {
    const std::string file = Installed("launcher-args.txt");
    WaitUntil([&] { return fs::exists(file); }, 10000);
    return Lines(ReadFile(file));
  }
  std::vector<Json::Value> Reports() {
    WaitUntil([&] { return !demo->Logs().Uploads().empty(); }, 10000);
    return demo->Logs().Uploads();
  }
  void ExpectNothingLeftOfThePackage() const {
    for (const char* name : {"lminstaller.exe", "lminstaller.exe.lmdt", "lminstaller.exe.lmdt.lmmt"}) {
      EXPECT_FALSE(fs::exists(Installed(name))) << name;
    }
  }

  std::unique_ptr<DemoDeployment> demo;

 private:
  int runs_ = 0;
};

struct InstallCase {
  const char* name;
  std::vector<std::string> args;
  std::string firstDescriptor;
  bool launched;
  std::string launcherId;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class SetupInstalls : public SetupEndToEnd, public testing::WithParamInterface<InstallCase> {};

TEST_P(SetupInstalls, HiddenRunInstallsAndReports) {
  const InstallCase& c = GetParam();
  DemoOptions options;
  options.firstDescriptor = c.firstDescriptor;
  options.gameId = "4";
  Deploy(options);
  std::vector<std::string> args = {"--hide"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_EQ(Run(args), 0) << Log();

  // The installer laid out the launcher installation from the package.
  EXPECT_EQ(SizeOf(Installed("bin/payload.dat")), 4 * 1024 * 1024) << Log();
  EXPECT_EQ(Lines(ReadFile(Installed("installer-args.txt"))),
            (std::vector<std::string>{"/S", "/unpack=" + demo->InstallDir(), "/launch=off"}));
  EXPECT_EQ(ReadFile(Installed("tg.id")),
            "\xEF\xBB\xBF"
            "demo-tag");
  ExpectNothingLeftOfThePackage();

  if (c.launched) {
    const std::vector<std::string> record = LauncherRecord();
    ASSERT_EQ(record.size(), 4u) << Log();
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 3),
              (std::vector<std::string>{"-i", c.launcherId, "-d"}));
    // Started in a session of its own, so it outlives the installer.
    EXPECT_NE(record[3], "sid=" + std::to_string(getsid(0)));
  } else {
    EXPECT_EQ(Log().find("启动启动器"), std::string::npos);
    EXPECT_FALSE(fs::exists(Installed("launcher-args.txt")));
  }

  // The report arrived signed, and names the build's game whatever -i said.
  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) {
    EXPECT_TRUE(report["ok"].asBool()) << report.toStyledString();
    const std::string text = report.toStyledString();
    EXPECT_NE(text.find("GameId:4"), std::string::npos) << text;
    EXPECT_NE(text.find("mini_downloader|id:4"), std::string::npos) << text;
    EXPECT_EQ(text.find("GameId:7"), std::string::npos) << text;
  }

  // The package came from the descriptor of the first URL that answered.
  int missing = 0, found = 0;
  for (const auto& request : demo->Web().Requests()) {
    if (request.uri == "/missing/lminstall.txt") missing += request.status == 404;
    if (request.uri == "/lminstall.txt") found += request.status == 200;
  }
  EXPECT_EQ(missing > 0, c.firstDescriptor != "lminstall.txt");
  EXPECT_EQ(found, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupInstalls,
                         testing::Values(InstallCase{"fresh", {}, "lminstall.txt", true, "4"},
                                         InstallCase{"run0", {"-r", "0"}, "lminstall.txt", false, ""},
                                         InstallCase{"id7", {"-i", "7"}, "lminstall.txt", true, "7"},
                                         InstallCase{"url1fails", {}, "missing/lminstall.txt", true, "4"}),
                         [](const testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// The package host's pinned addresses flip a byte in every answer. With the block list
// the descriptor names, each poisoned source costs a block and is dropped; the package
// comes from the honest one. An older descriptor without a list gets a damaged package.
TEST_F(SetupEndToEnd, PoisonedPinnedAddressesCostABlockEach) {
  for (const bool blockList : {false, true}) {
    SCOPED_TRACE(blockList ? "with a block list" : "an older descriptor");
    DemoOptions options;
    options.poisonedSpares = true;
    options.blockList = blockList;
    Deploy(options);
    if (!blockList) {
      EXPECT_EQ(Run({"--hide"}), 4) << Log();
      continue;
    }
    ASSERT_EQ(Run({"--hide"}), 0) << Log();
    EXPECT_EQ(SizeOf(Installed("bin/payload.dat")), 4 * 1024 * 1024) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("failed its SHA-256; source dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("ec:3005"), std::string::npos) << log;
    uint64_t askedOfPoisoned = 0;
    for (const auto& request : demo->PoisonedSpares().Requests()) {
      const auto eq = request.range.find('=');
      const auto dash = request.range.find('-', eq);
      if (eq == std::string::npos || dash == std::string::npos) continue;
      askedOfPoisoned +=
          std::stoull(request.range.substr(dash + 1)) - std::stoull(request.range.substr(eq + 1, dash - eq - 1)) + 1;
    }
    EXPECT_GT(askedOfPoisoned, 0u) << "the pinned addresses were used";
    EXPECT_LE(askedOfPoisoned, 4 * kHttpBlockSize) << "each poisoned source is dropped after its first bad block";
  }
}

TEST_F(SetupEndToEnd, SecondInstanceExitsAtOnceWhileTheFirstRuns) {
  DemoOptions options;
  options.rateBytes = 64 * 1024;  // the first stays busy downloading
  Deploy(options);
  ChildProcess first;
  ASSERT_TRUE(Start(first, {"--hide"}));
  // Wait until the first holds the single-instance lock.
  const std::string lockFile = RuntimeDir() + "/lmxq_install_20170309.lock";
  ASSERT_TRUE(WaitUntil(
      [&] {
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);  // also releases it if we got it
        return held;
      },
      20000));
  EXPECT_EQ(Run({"--hide"}), 0);
  // It stopped at the lock (both write the same log file).
  EXPECT_NE(Log().find("another installer is running"), std::string::npos) << Log();
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Wait(200), -1);  // still running
  first.Stop();
}

// Each way a hidden run can fail ends it with that failure's own exit code, with nothing
// installed and no launcher started. (A deployment that never answers takes the ten
// retries, over two minutes; the window's flow test covers its code.)
TEST_F(SetupEndToEnd, HiddenFailuresExitWithTheirCode) {
  const struct {
    const char* name;
    int exitCode;
    bool blockList;                                          // the descriptor names one
    bool packageKept;                                        // the downloaded package stays for the next attempt
    std::function<std::string(const DemoDeployment&)> line;  // on standard error
  } cases[] = {
      {"damaged package", 4, false, false,
       [](const DemoDeployment& d) {
         return "lmxq-setup: the downloaded package " + d.InstallDir() + "/lminstaller.exe does not match the MD5 " +
                d.DescriptorMd5() + " of its descriptor (deleted); see " + d.LogFile();
       }},
      // The block list finds the damage while downloading, and at once: no retries.
      {"damaged package, found by its block list", 4, true, false,
       [](const DemoDeployment& d) {
         return "lmxq-setup: every source of the package http://dl.lmxq.demo:" + std::to_string(d.WebPort()) +
                "/lminstaller.exe sent blocks that do not match its descriptor's block list; see " + d.LogFile();
       }},
      {"installer fails", 5, true, true,
       [](const DemoDeployment& d) {
         return "lmxq-setup: the installer " + d.InstallDir() + "/lminstaller.exe failed with exit status 3; see " +
                d.LogFile();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoOptions options;
    options.descriptorOfAnotherPackage = c.exitCode == 4;
    options.blockList = c.blockList;
    Deploy(options);
    if (c.exitCode == 5) {
      // The installer cannot make its "bin" folder and exits with 3.
      fs::create_directories(demo->InstallDir());
      std::ofstream(Installed("bin")) << "in the way";
    }
    EXPECT_EQ(Run({"--hide"}), c.exitCode) << Log();
    EXPECT_FALSE(fs::exists(Installed("LumioLauncher.exe")));
    EXPECT_FALSE(fs::exists(Installed("tg.id")));
    EXPECT_FALSE(fs::exists(Installed("launcher-args.txt")));
    EXPECT_EQ(fs::exists(Installed("lminstaller.exe")), c.packageKept);
    if (!c.packageKept && !c.blockList) {
      ExpectNothingLeftOfThePackage();
      // It was downloaded, and then refused.
      EXPECT_GT(demo->Web().Requests().size(), 1u);
    }
    // lmxq-setup adds one line to standard error, on what failed and where the log is,
    // after whatever the installer itself wrote there; the log has the story.
    const std::vector<std::string> stderrLines = Lines(ReadFile(LastStderr()));
    ASSERT_FALSE(stderrLines.empty());
    EXPECT_EQ(stderrLines.back(), c.line(*demo)) << Log();
    EXPECT_EQ(std::count_if(stderrLines.begin(), stderrLines.end(),
                            [](const std::string& line) { return line.rfind("lmxq-setup", 0) == 0; }),
              1)
        << testing::PrintToString(stderrLines);
    EXPECT_NE(Log().find("[ERRO]"), std::string::npos);
    demo.reset();
  }
}

// A signed descriptor whose Sha256 the package does not match (its Md5 and block list
// do): the package is damaged, deleted and never run, with a block list or without.
TEST_F(SetupEndToEnd, APackageThatFailsItsDescriptorsSha256IsNeverRun) {
  for (const bool blockList : {true, false}) {
    SCOPED_TRACE(blockList ? "with a block list" : "an older descriptor");
    DemoOptions options;
    options.blockList = blockList;
    options.descriptorSha256 = std::string(64, '0');
    Deploy(options);
    EXPECT_EQ(Run({"--hide"}), 4) << Log();
    EXPECT_FALSE(fs::exists(Installed("LumioLauncher.exe")));
    EXPECT_FALSE(fs::exists(Installed("tg.id")));
    EXPECT_FALSE(fs::exists(Installed("launcher-args.txt")));
    ExpectNothingLeftOfThePackage();
    const std::vector<std::string> stderrLines = Lines(ReadFile(LastStderr()));
    ASSERT_FALSE(stderrLines.empty());
    EXPECT_EQ(stderrLines.back(), "lmxq-setup: the downloaded package " + demo->InstallDir() +
                                      "/lminstaller.exe does not match the SHA-256 " + std::string(64, '0') +
                                      " of its descriptor (deleted); see " + demo->LogFile())
        << Log();
    demo.reset();
  }
}

// The download report stays on the machine when the player sets DO_NOT_TRACK=1 or the
// settings leave log_server_url empty; the installation is the same.
TEST_F(SetupEndToEnd, ReportTurnedOffIsNotSent) {
  const struct {
    const char* name;
    bool doNotTrack;
    const char* logLine;
  } cases[] = {
      {"DO_NOT_TRACK=1", true, "download report off: DO_NOT_TRACK is set"},
      {"empty log_server_url", false, "download report off: log_server_url is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deploy();
    if (c.doNotTrack) {
      setenv("DO_NOT_TRACK", "1", 1);
    } else {
      std::string settings = ReadFile(demo->SettingsFile());
      const size_t at = settings.find("log_server_url =");
      ASSERT_NE(at, std::string::npos);
      settings.replace(at, settings.find('\n', at) - at, "log_server_url =");
      std::ofstream(demo->SettingsFile(), std::ios::binary | std::ios::trunc) << settings;
    }
    const int code = Run({"--hide"});
    unsetenv("DO_NOT_TRACK");
    ASSERT_EQ(code, 0) << Log();
    EXPECT_EQ(SizeOf(Installed("bin/payload.dat")), 4 * 1024 * 1024);
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    // The line written whenever a report is posted, and the server's own record.
    EXPECT_EQ(Log().find("发送网络日志统计"), std::string::npos) << Log();
    EXPECT_TRUE(demo->Logs().Uploads().empty());
    demo.reset();
  }
}

TEST_F(SetupEndToEnd, ExistingInstallationIsCovered) {
  Deploy();
  // An older installation where the hidden run installs, named in LumioLaucher.ini,
  // with its launcher running.
  const std::string dir = demo->InstallDir();
  fs::create_directories(dir + "/bin");
  fs::create_directories(dir + "/patch");
  fs::create_directories(dir + "/saves");
  std::ofstream(dir + "/bin/old.dat") << "old";
  std::ofstream(dir + "/patch/p1.dat") << "old";
  std::ofstream(dir + "/preference.ini") << "old";
  std::ofstream(dir + "/saves/keep.txt") << "mine";
  fs::copy_file("/bin/sleep", dir + "/LumioLauncher.exe");
  std::ofstream(demo->AppdataDir() + "/LumioLaucher.ini")
      << "[LumioNet-Launcher]\r\nInstallPath=" << dir << "/LumioLauncher.exe\r\n";
  ChildProcess oldLauncher;
  ASSERT_TRUE(oldLauncher.Start({dir + "/LumioLauncher.exe", "300"}));

  ASSERT_EQ(Run({"--hide"}), 0) << Log();
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(oldLauncher.Wait(10000), -1);  // ended by a signal, not after its 300 s
  EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::seconds(8));
  EXPECT_FALSE(fs::exists(dir + "/bin/old.dat"));
  EXPECT_FALSE(fs::exists(dir + "/patch"));
  EXPECT_FALSE(fs::exists(dir + "/preference.ini"));
  EXPECT_EQ(ReadFile(dir + "/saves/keep.txt"), "mine");
  // The new installation is in place and its launcher was started.
  EXPECT_EQ(SizeOf(dir + "/bin/payload.dat"), 4 * 1024 * 1024) << Log();
  const std::vector<std::string> record = LauncherRecord();
  ASSERT_GE(record.size(), 3u) << Log();
  EXPECT_EQ(record[0], "-i");
  EXPECT_EQ(record[1], "4");
}

}  // namespace
