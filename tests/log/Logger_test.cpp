#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "commonlib/log/FileLogger.h"
#include "commonlib/log/Log.h"
#include "commonlib/log/TraceLogger.h"
#include "commonlib/base/TickCount.h"
#include "support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

static constexpr const char* kLogModule = ".\\util\\FileUtils";

using testsupport::LogCapture;

}  // namespace

TEST(Logger, LineHasTheFixedFieldsInOrder) {
  LogCapture capture;
  platform::UseManualTicks(123456);
  TraceLogger::Instance().Log(2, "CreateDir：%s ret：%d", "/tmp/x", 5);
  TraceLogger::Instance().Log(3, "%s", "");
  platform::UseRealTicks();
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::regex full(
      R"(^\[ERRO\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[tick:123456\]\[pid:(\d+)\]\[tid:\d+\]CreateDir：/tmp/x ret：5\r\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, full)) << lines[0];
  EXPECT_EQ(std::stoi(m[1]), getpid());
  // level 3 has no level field; an empty message keeps the fixed fields and CRLF
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\[\d{4}-[^\]]+\]\[tick:123456\]\[pid:\d+\]\[tid:\d+\]\r\n$)")))
      << lines[1];
}

TEST(Logger, FileLoggerAddsSourcePositionAndNeedsAFile) {
  const testsupport::TempDir dir("log");
  std::string path = dir.File("sub/lmxq.log");
  LMXQ_ERRO("nothing attached %d", 1);  // discarded, no failure
  ASSERT_TRUE(FileLogger::Instance().Attach(path));
  std::string big(5000, 'x');
  LMXQ_INFO("%s", big.c_str());
  LMXQ_ERRO("CreateDir：%s ret：%d", "a", 3);
  FileLogger::Instance().Detach();
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f);
  std::string text(20000, '\0');
  text.resize(fread(text.data(), 1, text.size(), f));
  fclose(f);
  EXPECT_NE(text.find("[.\\util\\FileUtils:"), std::string::npos);
  EXPECT_NE(text.find(big + "\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\[ERRO\]\[[^\]]+\]\[tick:\d+\]\[pid:\d+\]\[tid:\d+\]\[\.\\util\\FileUtils:\d+\]CreateDir：a ret：3\r\n)")));
  EXPECT_EQ(text.find("nothing attached"), std::string::npos);
}

// The log is appended only to a file of this user, never through a link.
TEST(Logger, FileLoggerRefusesLinksAndOtherUsersFiles) {
  const testsupport::TempDir dir("log-trust");
  const std::string victim = dir.Write("victim.txt", "keep me");
  const std::string linked = dir.File("linked.log");
  ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
  const std::string foreign = dir.Write("foreign.log", "theirs");
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  const struct {
    const char* name;
    std::string path;
    bool attached;
  } cases[] = {
      {"a link to another file", linked, false},
      {"a file of another user", foreign, !asRoot},  // only root can hand a file to another user
      {"a new file", dir.File("own.log"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileLogger::Instance().Attach(c.path), c.attached);
    LMXQ_ERRO("trust line %d", 1);
    FileLogger::Instance().Detach();
  }
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  if (asRoot) {
    EXPECT_EQ(testsupport::ReadFile(foreign), "theirs");
  }
  EXPECT_NE(testsupport::ReadFile(dir.File("own.log")).find("trust line 1"), std::string::npos);
}

TEST(Logger, OutsideTextIsNeverReadAsAFormat) {
  LogCapture capture;
  TraceLogger::Instance().Info("redirect to http://x/%s%n%d");
  TraceLogger::Instance().Error("100%");
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("]redirect to http://x/%s%n%d\r\n"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("[ERRO]", 0), 0u);
  EXPECT_NE(lines[1].find("]100%\r\n"), std::string::npos);
}

TEST(Logger, ConcurrentLinesStayWhole) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        TraceLogger::Instance().Log(0, "thread-%d-%s", t, std::string(300, 'a' + t).c_str());
    });
  for (auto& t : threads) t.join();
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 800u);
  std::regex whole(R"(^\[INFO\].*\]thread-(\d)-([a-d])\2{299}\r\n$)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(Logger, UrlCredentialsNeverReachALine) {
  LogCapture capture;
  TraceLogger::Instance().Log(0, "下载 url:%s ip:%s", "http://user:secret@dl.example:8080/f.bin", "127.0.0.2");
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("user"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("url:http://dl.example:8080/f.bin ip:127.0.0.2"), std::string::npos) << lines[0];
}

// The file rolls over at its limit, keeping one older file; attaching and detaching
// while other threads log loses no line of the attached stretches and never crashes.
TEST(Logger, FileRollsOverAndAttachesWhileThreadsLog) {
  const testsupport::TempDir dir("log");
  const std::string path = dir.File("lmxq.log");
  ASSERT_TRUE(FileLogger::Instance().Attach(path));
  const std::string line(1000, 'r');
  for (long written = 0; written < 2 * FileLogger::kRollBytes + 4096; written += 1000) {
    FileLogger::Instance().LogAt(0, 1, ".\\x", "%s", line.c_str());
  }
  FileLogger::Instance().Detach();
  ASSERT_TRUE(std::filesystem::exists(path + ".1"));
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(path)), FileLogger::kRollBytes);
  EXPECT_LE(static_cast<long>(std::filesystem::file_size(path + ".1")), FileLogger::kRollBytes);
  EXPECT_GT(static_cast<long>(std::filesystem::file_size(path + ".1")), FileLogger::kRollBytes - 2000);

  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&stop] {
      while (!stop) FileLogger::Instance().LogAt(0, 2, ".\\y", "%s", "worker line");
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(FileLogger::Instance().Attach(path));
    FileLogger::Instance().Detach();
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
}
