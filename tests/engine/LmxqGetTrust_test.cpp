// lmxq-get against what it cannot trust: another run holding the same output, links
// and names it did not make, a plain stream that breaks off.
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

// A plain stream (a server without byte ranges) that fails leaves nothing behind: none
// of it can be resumed.
TEST_F(LmxqGetTrust, AFailedPlainStreamLeavesNoDataFile) {
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> extra;
  } cases[] = {
      {"a body shorter than --size", "/close-early?size=300000&after=1000", {"--size", "300000"}},
      {"a Content-Length too long", "/wrong-length?size=300000&claim=400000", {}},
      {"the connection reset", "/reset?size=300000&after=5000", {}},
      {"the connection reset, with --size", "/reset?size=300000&after=5000", {"--size", "300000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = out.File("plain.bin");
    std::vector<std::string> args = {"--url", faults.Url(c.path), "--out", target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_NE(Run(args), 0) << log;
    EXPECT_NE(LastLine(log), "et=0 ec=0") << log;
    EXPECT_FALSE(fs::exists(target)) << log;
    EXPECT_FALSE(fs::exists(target + ".lmdt")) << log;
    EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
    fs::remove(target);
  }
}

// What lmxq-get prints cannot be turned against the terminal, and what it reads means
// one thing: names a URL gives with control characters are refused, names and URLs are
// shown with them escaped, a rate is a decimal number, a port 0 is no port.
TEST_F(LmxqGetTrust, NamesAndNumbersAreTakenAndShownForWhatTheyAre) {
  const std::string escape = "\x1b]0;owned\x07";
  const std::string shownEscape = "\\e]0;owned\\x07";
  const std::string foreign = out.Write("held" + escape + ".bin", "someone else's");
  const std::string complete = out.Write("done" + escape + ".bin", "complete bytes");
  const std::string crlf = out.Write("crlf.blocks", "lmxq-blocks 1\r\nhash sha256\r\n");
  const std::string url = faults.Url("/ok?size=1000");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {"a line feed in the URL's name", {faults.Url("/a%0Ab.bin")}, 2, "names no file to save to; give -o FILE"},
      {"a title sequence in the URL's name", {faults.Url("/%1b]0;owned%07.bin")}, 2, "give -o FILE"},
      {"a carriage return in the URL's name", {faults.Url("/a%0D.bin")}, 2, "give -o FILE"},
      {"a raw escape in the URL", {"http://127.0.0.1/" + escape, "-o", out.File("x.bin")}, 2, "bad URL"},
      {"a file that is not ours", {url, "-o", foreign}, 2, shownEscape + ".bin exists"},
      {"a file already complete",
       {url, "-o", complete, "--md5", testsupport::Md5Of("complete bytes")},
       0,
       "already complete: " + out.File("done" + shownEscape + ".bin")},
      {"--limit-rate in hex", {"--limit-rate", "0x10", url, "-o", out.File("r.bin")}, 2, "--limit-rate wants a rate"},
      {"--limit-rate with an exponent",
       {"--limit-rate", "1e3", url, "-o", out.File("r.bin")},
       2,
       "--limit-rate wants a rate"},
      {"--limit-rate infinity", {"--limit-rate", "inf", url, "-o", out.File("r.bin")}, 2, "--limit-rate wants"},
      {"--limit-rate with a dot and no fraction",
       {"--limit-rate", "1.K", url, "-o", out.File("r.bin")},
       2,
       "--limit-rate wants"},
      {"port 0", {"http://127.0.0.1:0/f.bin", "-o", out.File("p.bin")}, 2, "port 0"},
      {"a block list with CR LF line ends", {url, "-o", out.File("b.bin"), "--blocks", crlf}, 2, "CR LF"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(out.Path());
  const size_t before = faults.Requests().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), c.exitCode) << log;
    EXPECT_TRUE(Contains(log, c.text)) << log;
    for (const char control : {'\x1b', '\x07', '\r'}) EXPECT_FALSE(Contains(log, std::string(1, control))) << log;
  }
  fs::current_path(cwd);
  EXPECT_EQ(faults.Requests().size(), before);
  // Only the files this test made are in the folder: no name with a line feed or an escape.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out.Path())) {
    const std::string name = entry.path().filename().string();
    files += name != "run.log";
    EXPECT_TRUE(name == "run.log" || name == "crlf.blocks" || name.rfind("held", 0) == 0 || name.rfind("done", 0) == 0)
        << name;
  }
  EXPECT_EQ(files, 3u);
}

// A total the server names beyond 64 bits is said as the server wrote it, not as the
// largest 64-bit number.
TEST_F(LmxqGetTrust, ATotalBeyondSixtyFourBitsIsSaidAsWritten) {
  const std::string total = "99999999999999999999";
  const std::string path = "/status?code=206&header=" + std::string("Content-Range%3A%20bytes%200-0%2F") + total;
  EXPECT_EQ(Run({"--url", faults.Url(path), "--out", out.File("huge.bin")}), 4) << log;
  EXPECT_TRUE(Contains(log, "announces " + total + " bytes")) << log;
  EXPECT_FALSE(Contains(log, "18446744073709551615")) << log;
  EXPECT_FALSE(fs::exists(out.File("huge.bin.lmdt")));
}

}  // namespace
