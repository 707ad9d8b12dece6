// lmxq-get with a block list, end to end: a source that damages one byte of every answer
// costs a block and is dropped instead of failing the download; sources that all do so
// end the run soon with their own code; a data file damaged between two runs costs only
// its bad block; a whole-file --sha256 is checked as the file lands. Against the range
// fault server (its "flip" mode) and nginx.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "downloader/BlockPlan.h"
#include "downloader/TaskMetaFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RangeFaultServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::LastLine;
using testsupport::Md5Of;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kTool = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-get/lmxq-get";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bytes a range header "bytes=a-b" asks for.
uint64_t Asked(const std::string& range) {
  const auto eq = range.find('=');
  const auto dash = range.find('-', eq);
  if (eq == std::string::npos || dash == std::string::npos) return 0;
  return std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(eq + 1, dash - eq - 1)) + 1;
}

class PoisonedSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;
    blocks = work.Write("f.bin.blocks", testsupport::BlockListOf(content));
  }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    fs::remove(work.File("run.log"));
    const int code = testsupport::RunProgram(args, work.File("run.log"), 120000);
    log = ReadFile(work.File("run.log"));
    return code;
  }

  static constexpr uint64_t kSize = 8 * kHttpBlockSize + 4321;
  const std::string content = PatternBytes(0, kSize);
  TempDir work{"work"};
  testsupport::RangeFaultServer faults;
  std::string blocks;
  std::string log;
};

// Three sources, one of which flips a byte in the middle of every answer.
TEST_F(PoisonedSourceTest, OnePoisonedSourceAmongThreeCostsABlockNotTheDownload) {
  const std::string url = faults.Url("/f.bin?size=" + std::to_string(kSize) + "&mode=flip&at=127%2E0%2E0%2E3");
  const struct {
    const char* name;
    std::vector<std::string> checks;
    int exitCode;
  } cases[] = {
      // The whole-file hash alone finds the damage only at the end, and cannot mend it.
      {"--md5 alone", {"--md5", Md5Of(content)}, 6},
      {"--blocks", {"--blocks", blocks}, 0},
      {"--blocks and --md5", {"--blocks", blocks, "--md5", Md5Of(content)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = work.File("f.bin");
    fs::remove(target);
    fs::remove(target + ".bad");
    const size_t before = faults.Requests().size();
    std::vector<std::string> args = {"-o", target, "--ips", "127.0.0.2;127.0.0.3", url};
    args.insert(args.end(), c.checks.begin(), c.checks.end());
    ASSERT_EQ(Run(args), c.exitCode) << log;
    if (c.exitCode != 0) continue;
    EXPECT_EQ(LastLine(log), "et=0 ec=0") << log;
    EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
    EXPECT_TRUE(Contains(log, "from 127.0.0.3 failed its SHA-256; source dropped")) << log;
    const auto requests = faults.Requests();
    uint64_t askedOfPoisoned = 0;
    int requestsOfPoisoned = 0;
    std::string seen;
    for (size_t i = before; i < requests.size(); ++i)
      seen += requests[i].serverAddress + " " + requests[i].range + "\n";
    SCOPED_TRACE(seen);
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].serverAddress != "127.0.0.3") continue;
      askedOfPoisoned += Asked(requests[i].range);
      ++requestsOfPoisoned;
    }
    // Its first answer was bad: no second request, and only its bad block fetched again.
    EXPECT_EQ(requestsOfPoisoned, 1);
    EXPECT_LE(askedOfPoisoned, kHttpBlockSize);
  }
}

TEST_F(PoisonedSourceTest, WhenEverySourceSendsBadBlocksTheRunEndsWithItsOwnCode) {
  const std::string url = faults.Url("/f.bin?size=" + std::to_string(kSize) + "&mode=flip");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"-o", work.File("f.bin"), "--ips", "127.0.0.2;127.0.0.3", "--blocks", blocks, url}), 6) << log;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "it does not loop";
  EXPECT_EQ(LastLine(log), "et=3 ec=810") << log;
  EXPECT_TRUE(Contains(log, "every source sent blocks that fail --blocks")) << log;
  EXPECT_FALSE(fs::exists(work.File("f.bin")));
}

// The whole file's SHA-256, hashed while it lands: a wrong one fails the run, and the
// record no longer calls the bytes complete, so a run with the right one fetches again.
TEST_F(PoisonedSourceTest, Sha256IsCheckedAsTheFileLands) {
  const std::string url = faults.Url("/f.bin?size=" + std::to_string(kSize));
  const std::string target = work.File("f.bin");
  EXPECT_EQ(Run({"-o", target, "--sha256", std::string(64, 'a'), url}), 6) << log;
  EXPECT_EQ(LastLine(log), "et=3 ec=811") << log;
  EXPECT_TRUE(Contains(log, "does not match --sha256")) << log;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Run({"-o", target, "--checksum", "sha-256=" + testsupport::Sha256Of(content), url}), 0) << log;
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  // Found again: read and checked, not fetched.
  const size_t before = faults.Requests().size();
  EXPECT_EQ(Run({"-o", target, "--sha256", testsupport::Sha256Of(content), "--blocks", blocks, url}), 0) << log;
  EXPECT_TRUE(Contains(log, "already complete")) << log;
  EXPECT_EQ(faults.Requests().size(), before);
}

// A data file damaged between two runs: the resumed run checks what the record calls
// present and fetches the bad block again, not the whole file. A damaged copy put in the
// data file's place is not the file the record was saved with: without a block list the
// run starts over; with one, it keeps the copy's blocks that check out.
TEST(BlockListResume, ADataFileDamagedBetweenRunsCostsItsBadBlock) {
  const std::pair<bool, bool> cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& [withBlocks, replaced] : cases) {
    SCOPED_TRACE(std::string(withBlocks ? "with --blocks" : "without") + (replaced ? ", replaced" : ", in place"));
    TempDir www("www"), out("out");
    const std::string content = PatternBytes(0, 6 * kHttpBlockSize);
    testsupport::NginxServer nginx;
    std::string error;
    ASSERT_TRUE(nginx.Serve(www, "f.bin", content, {"127.0.0.1"}, 2 * 1024 * 1024, error)) << error;
    const std::string target = out.File("f.bin");
    std::vector<std::string> argv = {kTool, "-o", target, "--md5", Md5Of(content), nginx.Url("/f.bin")};
    if (withBlocks) argv.insert(argv.end(), {"--blocks", out.Write("f.blocks", testsupport::BlockListOf(content))});
    testsupport::ChildProcess first;
    ASSERT_TRUE(first.Start(argv, out.File("first.log")));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          CTaskMetaFile meta;
          return meta.LoadFile(target + ".lmdt.lmmt") && RecordedBytes(meta.content()) >= 3 * kHttpBlockSize;
        },
        20000))
        << ReadFile(out.File("first.log"));
    ::kill(first.Pid(), SIGINT);
    ASSERT_EQ(first.Wait(10000), 128 + SIGINT);
    {
      // Damage that leaves the file's time as it was, as a failing disk would; or a copy
      // with that damage and time put in the file's place.
      const auto time = fs::last_write_time(target + ".lmdt");
      const std::string damaged = replaced ? target + ".lmdt.copy" : target + ".lmdt";
      if (replaced) fs::copy_file(target + ".lmdt", damaged);
      {
        std::fstream data(damaged, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(10);
        data.put('\x55' ^ content[10]);
      }
      fs::last_write_time(damaged, time);
      if (replaced) fs::rename(damaged, target + ".lmdt");
    }
    ASSERT_TRUE(nginx.WaitForRequests(1));
    const size_t before = nginx.Requests().size();
    CTaskMetaFile meta;
    ASSERT_TRUE(meta.LoadFile(target + ".lmdt.lmmt"));
    const uint64_t missing = content.size() - RecordedBytes(meta.content());
    const int code = testsupport::RunProgram(argv, out.File("second.log"), 60000);
    const std::string log = ReadFile(out.File("second.log"));
    if (!withBlocks && replaced) {
      EXPECT_EQ(code, 0) << log;
      EXPECT_TRUE(log.find("the data file was replaced") != std::string::npos) << log;
      EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
      continue;
    }
    if (!withBlocks) {
      EXPECT_EQ(code, 6) << "the damage is found only by the whole-file hash, too late\n" << log;
      continue;
    }
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto requests = nginx.Requests();
    bool firstBlockAgain = false;
    uint64_t asked = 0;
    for (size_t i = before; i < requests.size(); ++i) {
      firstBlockAgain |= requests[i].range.rfind("bytes=0-", 0) == 0;
      asked += Asked(requests[i].range);
    }
    EXPECT_TRUE(firstBlockAgain) << "the damaged block is fetched again";
    // What was missing, the damaged block, the rest of a block only partly there, and
    // the one-byte size probe.
    EXPECT_LE(asked, missing + 2 * kHttpBlockSize + 1);
    EXPECT_LT(asked, content.size()) << "not the whole file";
  }
}

}  // namespace
