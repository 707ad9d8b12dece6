// lmxq-get end to end: a run killed with SIGKILL resumes on the next run, a full disk
// is a clear error that leaves no target behind, a second run on the same output fails
// at once without touching the first one's files, and sizes that cannot be right are
// refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Md5Of;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kTool = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-get/lmxq-get";

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class LmxqGetKillTest : public testing::TestWithParam<int> {};

TEST_P(LmxqGetKillTest, InterruptedRunResumesOnTheNextRun) {
  const int signal = GetParam();
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 16 * 1024 * 1024);
  www.Write("f.bin", content);
  NginxServer nginx;
  nginx.options.root = www.Path();
  nginx.options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  nginx.options.limitRateBytes = 1024 * 1024;
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  const std::string target = out.File("f.bin");
  const std::vector<std::string> argv = {
      kTool,          "--url", nginx.Url("/f.bin"),  "--out", target, "--size", std::to_string(content.size()), "--md5",
      Md5Of(content), "--ips", "127.0.0.2;127.0.0.3"};
  ChildProcess first;
  ASSERT_TRUE(first.Start(argv, out.File("first.log")));
  // Wait until some blocks are recorded as done, then kill without warning.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(target + ".lmdt.lmmt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(target + ".lmdt.lmmt")) << ReadFile(out.File("first.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(first.Pid(), signal);
  const int firstExit = first.Wait(10000);
  if (signal != SIGKILL) {
    // A polite interrupt saves the record and says how it ended.
    EXPECT_EQ(firstExit, 128 + signal);
    EXPECT_NE(ReadFile(out.File("first.log")).find("run again with the same --out"), std::string::npos);
  }
  ASSERT_FALSE(fs::exists(target));
  ASSERT_TRUE(fs::exists(target + ".lmdt.lmmt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t before = nginx.Requests().size();
  uint64_t servedBefore = 0;
  for (const auto& r : nginx.Requests()) servedBefore += r.bodyBytes;

  EXPECT_EQ(testsupport::RunProgram(argv, out.File("second.log"), 60000), 0) << ReadFile(out.File("second.log"));
  EXPECT_EQ(LastLine(ReadFile(out.File("second.log"))), "et=0 ec=0");
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_FALSE(fs::exists(target + ".lmdt"));
  EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t servedAfter = 0;
  const auto requests = nginx.Requests();
  for (size_t i = before; i < requests.size(); ++i) servedAfter += requests[i].bodyBytes;
  EXPECT_GT(servedBefore, 0u);
  EXPECT_LT(servedAfter, content.size());  // the second run did not start over
}

INSTANTIATE_TEST_SUITE_P(Signals, LmxqGetKillTest, testing::Values(SIGKILL, SIGINT, SIGTERM));

TEST(LmxqGetTest, FullDiskIsAClearErrorWithoutTarget) {
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 3000000);
  www.Write("f.bin", content);
  NginxServer nginx;
  nginx.options.root = www.Path();
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  const std::string mountPoint = out.File("small");
  fs::create_directories(mountPoint);
  // A 1 MiB file system of its own, visible only to the child.
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
      "\"$2\" --url \"$3\" --out \"$1/f.bin\" --size 3000000\n"
      "rc=$?\n"
      "[ -e \"$1/f.bin\" ] && echo TARGET_EXISTS >&2\n"
      "exit $rc\n";
  const int rc = testsupport::RunProgram(
      {"unshare", "-m", "sh", "-c", script, "sh", mountPoint, kTool, nginx.Url("/f.bin")}, out.File("run.log"), 60000);
  const std::string log = ReadFile(out.File("run.log"));
  if (rc == 77 || rc == -1) GTEST_SKIP() << "no tmpfs mount here: " << log;
  EXPECT_EQ(rc, 1) << log;
  EXPECT_EQ(LastLine(log), "et=3 ec=6") << log;
  EXPECT_EQ(log.find("TARGET_EXISTS"), std::string::npos) << log;
}

TEST(LmxqGetTest, SecondRunOnTheSameOutputFailsAtOnceAndLeavesTheFirstAlone) {
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 3 * 1024 * 1024);
  www.Write("f.bin", content);
  NginxServer nginx;
  nginx.options.root = www.Path();
  nginx.options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  nginx.options.limitRateBytes = 512 * 1024;
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  const std::string target = out.File("f.bin");
  const std::vector<std::string> common = {
      "--url", nginx.Url("/f.bin"), "--out", target, "--size", std::to_string(content.size()), "--md5", Md5Of(content)};
  std::vector<std::string> slow = {kTool};
  slow.insert(slow.end(), common.begin(), common.end());
  std::vector<std::string> fast = slow;
  fast.insert(fast.end(), {"--ips", "127.0.0.2;127.0.0.3"});

  ChildProcess first;
  ASSERT_TRUE(first.Start(slow, out.File("first.log")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(target + ".lmdt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(target + ".lmdt")) << ReadFile(out.File("first.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::RunProgram(fast, out.File("second.log"), 60000), 1) << ReadFile(out.File("second.log"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  const std::string second = ReadFile(out.File("second.log"));
  EXPECT_NE(second.find(target), std::string::npos) << second;
  EXPECT_EQ(LastLine(second), "et=3 ec=7");
  EXPECT_FALSE(fs::exists(target));

  EXPECT_EQ(first.Wait(60000), 0) << ReadFile(out.File("first.log"));
  EXPECT_EQ(LastLine(ReadFile(out.File("first.log"))), "et=0 ec=0");
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_FALSE(fs::exists(target + ".lmdt"));
  EXPECT_FALSE(fs::exists(target + ".lmdt.lock"));
}

TEST(LmxqGetTest, SizesThatCannotBeRightAreRefused) {
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 3000000);
  www.Write("f.bin", content);
  NginxServer nginx;
  nginx.options.root = www.Path();
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  struct Case {
    const char* size;
    const char* lastLine;
    bool anyRequest;
  };
  const std::vector<Case> cases = {
      {"0", "et=3 ec=8", false},
      {"9223372036854775808", "et=3 ec=8", false},  // beyond off_t
      // Smaller than the server's file: every answer names another total.
      {"2000000", "et=3 ec=809", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string target = out.File(std::string("f") + c.size + ".bin");
    const size_t before = nginx.Requests().size();
    const int rc = testsupport::RunProgram({kTool, "--url", nginx.Url("/f.bin"), "--out", target, "--size", c.size},
                                           out.File("run.log"), 60000);
    const std::string log = ReadFile(out.File("run.log"));
    EXPECT_EQ(rc, 1) << log;
    EXPECT_EQ(LastLine(log), c.lastLine) << log;
    EXPECT_FALSE(fs::exists(target));
    if (!c.anyRequest) {
      EXPECT_FALSE(fs::exists(target + ".lmdt"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(nginx.Requests().size() > before, c.anyRequest);
  }
}

}  // namespace
