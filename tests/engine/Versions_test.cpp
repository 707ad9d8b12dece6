// Servers of one file that are copies made at different times: three nginx servers on
// three loopback addresses hold the same bytes with different modification times, so
// each names another ETag and Last-Modified. Each is a server of its own with its own
// version: all of them deliver, and losing one leaves the others to finish the file.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "downloader/DownloadTask.h"
#include "downloader/TaskDownloadLog.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/NginxServer.h"

namespace {

using namespace enginetest;
using testsupport::Md5Of;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;

// The first `length` bytes of the file at `path` (fewer when it is shorter).
std::string Head(const std::string& path, size_t length) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

constexpr std::array<const char*, 3> kAddresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

class CopiedMirrorsTest : public EngineTest {
 protected:
  // The same `size` bytes on every address, copied 7 s and 60 s apart, each connection
  // limited to `rate` bytes per second.
  void ServeCopies(size_t size, uint64_t rate) {
    content = PatternBytes(0, size);
    const uint16_t port = testsupport::FindFreePort({kAddresses.begin(), kAddresses.end()});
    ASSERT_NE(port, 0);
    const time_t copied[] = {1765000000, 1765000007, 1765000060};
    for (size_t i = 0; i < kAddresses.size(); ++i) {
      roots[i] = std::make_unique<testsupport::TempDir>("copy");
      const std::string file = roots[i]->Write("f.bin", content);
      const timeval times[2] = {{copied[i], 0}, {copied[i], 0}};
      ASSERT_EQ(::utimes(file.c_str(), times), 0);
      servers[i] = std::make_unique<NginxServer>();
      servers[i]->options.root = roots[i]->Path();
      servers[i]->options.addresses = {kAddresses[i]};
      servers[i]->options.port = port;
      servers[i]->options.limitRateBytes = rate;
      std::string error;
      ASSERT_TRUE(servers[i]->Start(error)) << error;
    }
    url = servers[0]->Url("/f.bin");
  }

  // Serves `size` bytes from the three copies and starts downloading them into `target`
  // from all three, keeping the task's log to read its figures once it ended.
  void StartDownload(size_t size) {
    ServeCopies(size, 1024 * 1024);
    if (HasFatalFailure()) return;
    StartServiceTimer();
    Download(url, "127.0.0.2;127.0.0.3", target, content.size(), Md5Of(content));
    const CDownloadTask* task = queue().FindTaskByPath(target);
    ASSERT_NE(task, nullptr);
    log = task->GetLog();
  }
  // The download ended with the file, and every copy delivered some of it without any
  // source being dropped for its version.
  void ExpectDeliveredByAll() {
    ASSERT_TRUE(RunUntilEnded(120000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(outcome.ec, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
    EXPECT_FALSE(LogContains("文件版本已变")) << LogDump();
    for (const char* address : kAddresses) {
      const auto it = log->bytesPerSource.find(address);
      EXPECT_TRUE(it != log->bytesPerSource.end() && it->second > 0) << address << " delivered nothing";
    }
  }

  const std::string target = dir.File("f.bin");
  std::string content, url;
  TaskDownloadLogPtr log;
  std::array<std::unique_ptr<testsupport::TempDir>, 3> roots;
  std::array<std::unique_ptr<NginxServer>, 3> servers;
};

TEST_F(CopiedMirrorsTest, EveryCopyDeliversThoughEachNamesAnotherVersion) {
  StartDownload(8 * 1024 * 1024);
  if (HasFatalFailure()) return;
  ExpectDeliveredByAll();
}

// The server that answered first is stopped while the file downloads: the other two,
// whose versions are their own, finish it.
TEST_F(CopiedMirrorsTest, LosingTheServerThatAnsweredFirstLeavesTheOthersToFinish) {
  StartDownload(12 * 1024 * 1024);
  if (HasFatalFailure()) return;
  // The by-name source asks first, from byte 0: once that block is on disk its server
  // has answered and delivered.
  const std::string firstBlock = content.substr(0, 1310720);
  ASSERT_TRUE(
      RunUntil([&] { return outcome.ended || Head(target + ".lmdt", firstBlock.size()) == firstBlock; }, 60000));
  ASSERT_FALSE(outcome.ended) << "the file was done before its first server could be stopped";
  servers[0]->Stop();
  ExpectDeliveredByAll();
}

}  // namespace
