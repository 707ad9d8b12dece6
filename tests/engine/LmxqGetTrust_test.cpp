// lmxq-get against what it cannot trust: another run holding the same output, a link it
// did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "downloader/TaskFileLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::FaultServer;
using testsupport::LastLine;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kTool = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-get/lmxq-get";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LmxqGetTrust : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;
  }
  // Runs lmxq-get; `log` is what this run wrote.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    fs::remove(out.File("run.log"));
    const int code = testsupport::RunProgram(args, out.File("run.log"), 60000);
    log = ReadFile(out.File("run.log"));
    return code;
  }

  TempDir out{"out"};
  FaultServer faults;
  std::string log;
};

// Two runs on one output started together: whichever finds the files claimed ends at
// once with exit 5 and leaves the other run's files as they are. The other run is the
// test holding the claim, so the loser always comes second, whatever the timing.
TEST_F(LmxqGetTrust, ARunThatFindsItsOutputClaimedEndsAndTouchesNothing) {
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> extra;
    bool otherFiles;  // the other run's data file and record are on disk already
  } cases[] = {
      {"no --size, nothing of the other run on disk yet", "/ok?size=300000", {}, false},
      {"no --size, the other run's files on disk", "/ok?size=300000", {}, true},
      {"--size, the probe beside finds the file missing", "/status?code=404", {"--size", "300000"}, true},
      {"--size, the probe beside finds no ranges", "/ignore-range?size=300000", {"--size", "300000"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = out.File("f.bin");
    TaskFileLock other;
    ASSERT_EQ(other.Acquire(target + ".lmdt.lock"), TaskFileLock::Result::kHeld);
    if (c.otherFiles) {
      testsupport::WriteFile(target + ".lmdt", "the other run's bytes");
      testsupport::WriteFile(target + ".lmdt.lmmt", "the other run's record");
    }
    const size_t before = faults.Requests().size();
    std::vector<std::string> args = {"--url", faults.Url(c.path), "--out", target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), 5) << log;
    EXPECT_EQ(LastLine(log), "et=3 ec=7") << log;
    EXPECT_TRUE(Contains(log, target + " is being downloaded by another process")) << log;
    EXPECT_FALSE(fs::exists(target));
    if (c.otherFiles) {
      EXPECT_EQ(ReadFile(target + ".lmdt"), "the other run's bytes");
      EXPECT_EQ(ReadFile(target + ".lmdt.lmmt"), "the other run's record");
    } else {
      EXPECT_FALSE(fs::exists(target + ".lmdt"));
      EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
      // Nothing to ask a server once the files are known to be taken.
      EXPECT_EQ(faults.Requests().size(), before);
    }
    EXPECT_TRUE(other.IsHeld());
    other.Release();
    fs::remove(target + ".lmdt");
    fs::remove(target + ".lmdt.lmmt");
  }
}

// A link left at the data file's name whose target is gone is still a link: the run
// says so and ends as a file-system failure, and the link stays as it was.
TEST_F(LmxqGetTrust, ADanglingLinkAtTheDataFileIsALinkNotAnInterrupt) {
  const std::string target = out.File("linked.bin");
  fs::create_symlink(out.File("gone"), target + ".lmdt");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--size", "300000"}}) {
    SCOPED_TRACE(extra.empty() ? "without --size" : "with --size");
    std::vector<std::string> args = {"--url", faults.Url("/ok?size=300000"), "--out", target};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(args), 5) << log;
    EXPECT_EQ(LastLine(log), "et=3 ec=6") << log;
    EXPECT_TRUE(Contains(log, "cannot create the data file " + target + ".lmdt: a symbolic link stands there")) << log;
    EXPECT_FALSE(Contains(log, "interrupted")) << log;
    EXPECT_TRUE(fs::is_symlink(target + ".lmdt"));
    EXPECT_FALSE(fs::exists(out.File("gone")));
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
