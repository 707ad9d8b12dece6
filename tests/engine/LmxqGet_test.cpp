// lmxq-get end to end: a run killed with SIGKILL resumes on the next run, a full disk is
// a clear error that leaves no target behind, a second run on the same output fails at
// once without touching the first one's files, sizes that cannot be right are refused,
// and the user is told what happened: the reason and exit code of each early failure,
// the options that never touch the network, a file that fails --md5, and the status line
// on a terminal (a pseudo-terminal through script(1)), against nginx and the fault server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "commonlib/platform/Process.h"
#include "commonlib/util/FileUtils.h"
#include "downloader/TaskMetaFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RangeFaultServer.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::ChildProcess;
using testsupport::FaultServer;
using testsupport::LastLine;
using testsupport::Md5Of;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kTool = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-get/lmxq-get";

// Waits up to 20 s for `path` to appear (a running lmxq-get creating its files).
bool WaitForFile(const std::string& path) {
  return testsupport::WaitUntil([&] { return fs::exists(path); }, 20000);
}

// Bytes the resume record at `path` says are on disk (0 while it cannot be read).
uint64_t RecordedOnDisk(const std::string& path) {
  CTaskMetaFile meta;
  return meta.LoadFile(path) ? RecordedBytes(meta.content()) : 0;
}

// Serves `content` as /f.bin from `addresses`, each connection limited to `rate` bytes/s
// (0: unlimited).
void Serve(NginxServer& nginx, TempDir& www, const std::string& content, std::vector<std::string> addresses,
           uint64_t rate = 0) {
  std::string error;
  ASSERT_TRUE(nginx.Serve(www, "f.bin", content, std::move(addresses), rate, error)) << error;
}

class LmxqGetKillTest : public testing::TestWithParam<int> {};

TEST_P(LmxqGetKillTest, InterruptedRunResumesOnTheNextRun) {
  const int signal = GetParam();
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 16 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 1024 * 1024);
  if (HasFatalFailure()) return;
  const std::string target = out.File("f.bin");
  const std::vector<std::string> argv = {
      kTool,          "--url", nginx.Url("/f.bin"),  "--out", target, "--size", std::to_string(content.size()), "--md5",
      Md5Of(content), "--ips", "127.0.0.2;127.0.0.3"};
  ChildProcess first;
  ASSERT_TRUE(first.Start(argv, out.File("first.log")));
  // Wait until some blocks are recorded as done, then kill without warning.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RecordedOnDisk(target + ".lmdt.lmmt") >= 2 * 1310720; }, 20000))
      << ReadFile(out.File("first.log"));
  ::kill(first.Pid(), signal);
  const int firstExit = first.Wait(10000);
  if (signal != SIGKILL) {
    // A polite interrupt saves the record and says how it ended.
    EXPECT_EQ(firstExit, 128 + signal);
    EXPECT_NE(ReadFile(out.File("first.log")).find("run again with -o " + target + " to resume"), std::string::npos);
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
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"});
  if (HasFatalFailure()) return;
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
  EXPECT_EQ(rc, 5) << log;  // a file-system failure
  EXPECT_EQ(LastLine(log), "et=3 ec=6") << log;
  EXPECT_NE(log.find("cannot create the data file"), std::string::npos) << log;
  EXPECT_EQ(log.find("TARGET_EXISTS"), std::string::npos) << log;
}

TEST(LmxqGetTest, SecondRunOnTheSameOutputFailsAtOnceAndLeavesTheFirstAlone) {
  TempDir www("www"), out("out");
  const std::string content = PatternBytes(0, 3 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 512 * 1024);
  if (HasFatalFailure()) return;
  const std::string target = out.File("f.bin");
  const std::vector<std::string> common = {
      "--url", nginx.Url("/f.bin"), "--out", target, "--size", std::to_string(content.size()), "--md5", Md5Of(content)};
  std::vector<std::string> slow = {kTool};
  slow.insert(slow.end(), common.begin(), common.end());
  std::vector<std::string> fast = slow;
  fast.insert(fast.end(), {"--ips", "127.0.0.2;127.0.0.3"});

  ChildProcess first;
  ASSERT_TRUE(first.Start(slow, out.File("first.log")));
  // The first run holds the files once its record shows a booked block.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RecordedOnDisk(target + ".lmdt.lmmt") > 0; }, 20000))
      << ReadFile(out.File("first.log"));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::RunProgram(fast, out.File("second.log"), 60000), 5) << ReadFile(out.File("second.log"));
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
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"});
  if (HasFatalFailure()) return;
  struct Case {
    const char* size;
    const char* reason;
    bool anyRequest;
  };
  const std::vector<Case> cases = {
      {"0", "cannot be downloaded", false},
      {"9223372036854775808", "cannot be downloaded", false},  // beyond off_t
      // Smaller than the server's file: its answers name another total.
      {"2000000", "has 3000000 bytes, not the 2000000 of --size", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string target = out.File(std::string("f") + c.size + ".bin");
    const size_t before = nginx.Requests().size();
    const int rc = testsupport::RunProgram({kTool, "--url", nginx.Url("/f.bin"), "--out", target, "--size", c.size},
                                           out.File("run.log"), 60000);
    const std::string log = ReadFile(out.File("run.log"));
    EXPECT_EQ(rc, 2) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(LastLine(log), "et=3 ec=8") << log;
    EXPECT_FALSE(fs::exists(target));
    if (!c.anyRequest) {
      EXPECT_FALSE(fs::exists(target + ".lmdt"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(nginx.Requests().size() > before, c.anyRequest);
  }
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LmxqGetOutcomes : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    www.Write("f.bin", content);
    nginx.options.root = www.Path();
    nginx.options.addresses = {"127.0.0.1", "127.0.0.2"};
    ASSERT_TRUE(nginx.Start(error)) << error;
    ASSERT_TRUE(faults.Start(error)) << error;
  }
  // Runs lmxq-get; its standard output and error end up in `log`.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    const int code = testsupport::RunProgram(args, out.File("run.log"), 60000);
    log = ReadFile(out.File("run.log"));
    return code;
  }

  const std::string content = PatternBytes(0, 3 * 1024 * 1024 + 17);
  TempDir www{"www"}, out{"out"};
  NginxServer nginx;
  FaultServer faults;
  std::string log;
};

// Server behaviour → the reason on standard error, the last line and the exit code.
TEST_F(LmxqGetOutcomes, EachEarlyFailureSaysWhatHappened) {
  const uint16_t closed = testsupport::FindFreePort({"127.0.0.1"});
  const std::string port = std::to_string(nginx.Port());
  const struct {
    const char* name;
    std::string url;
    std::vector<std::string> extra;
    std::string reason;
    std::string lastLine;
    int exitCode;
  } cases[] = {
      {"404", nginx.Url("/missing.bin"), {}, "lmxq-get: HTTP 404 from 127.0.0.1", "et=4 ec=404", 4},
      {"404 with --size", nginx.Url("/missing.bin"), {"--size", "1000"}, "HTTP 404 from 127.0.0.1", "et=4 ec=404", 4},
      {"403", faults.Url("/status?code=403"), {}, "HTTP 403 from 127.0.0.1", "et=4 ec=403", 4},
      {"refused",
       "http://127.0.0.1:" + std::to_string(closed) + "/f.bin",
       {},
       "connection refused by 127.0.0.1:" + std::to_string(closed),
       "et=5 ec=7",
       3},
      {"unknown host", "http://dl.invalid/f.bin", {}, "could not resolve dl.invalid", "et=5 ec=6", 3},
      {"unknown host, pinned refused",
       "http://dl.invalid:" + std::to_string(closed) + "/f.bin",
       {"--ips", "127.0.0.2"},
       "127.0.0.2: connection refused by 127.0.0.2:" + std::to_string(closed),
       "et=5 ec=6",
       3},
      {"bad URL", "http://", {}, "bad URL", "et=5 ec=3", 2},
      {"ftp", "ftp://127.0.0.1/f.bin", {}, "unsupported scheme ftp", "et=5 ec=1", 2},
      // A redirect loop is neither an HTTP error status nor the network.
      {"too many redirects", faults.Url("/loop"), {}, "too many redirects", "et=5 ec=47", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--url", c.url, "--out", out.File("f.bin")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), c.exitCode) << log;
    EXPECT_TRUE(Contains(log, c.reason)) << log;
    EXPECT_EQ(LastLine(log), c.lastLine) << log;
    EXPECT_FALSE(Contains(log, "progress total=")) << log;  // nothing was started
    EXPECT_FALSE(fs::exists(out.File("f.bin")));
  }
}

// With the size known the engine starts at once and the probe runs beside it: a probe
// that gets no answer holds nothing up, a server that ignores ranges still gets its
// plain stream, and a failure the probe finds leaves no file of the run behind.
TEST_F(LmxqGetOutcomes, WithTheSizeKnownTheProbeRunsBesideTheDownload) {
  constexpr size_t kSize = 3 * 1024 * 1024;
  const std::string size = std::to_string(kSize);
  const struct {
    const char* name;
    std::string path;
    int exitCode;
    std::string lastLine;
  } cases[] = {
      {"the probe is never answered", "/ok?hold-probe=1&size=" + size, 0, "et=0 ec=0"},
      {"the server ignores ranges", "/ignore-range?size=" + size, 0, "et=0 ec=0"},
      {"the file is missing", "/status?code=404", 4, "et=4 ec=404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = out.File("beside.bin");
    EXPECT_EQ(Run({"--url", faults.Url(c.path), "--out", target, "--size", size}), c.exitCode) << log;
    EXPECT_EQ(LastLine(log), c.lastLine) << log;
    if (c.exitCode == 0) {
      EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(PatternBytes(0, kSize)));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(target + ".lmdt")) << "nothing of the run is left behind";
    EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
    fs::remove(target);
  }
}

// Without --size the first data request asks for the whole file and its answer names
// the size: no probe of the first byte comes before it, a small file takes one request
// on one connection, and the pinned address joins once the size is known. When the
// answer cannot name it, the probe tells why as before.
TEST_F(LmxqGetOutcomes, WithoutTheSizeTheFirstDataRequestNamesIt) {
  const std::string small = PatternBytes(0, 1024);
  const std::string large = PatternBytes(0, 12 * 1024 * 1024 + 5);
  www.Write("small.bin", small);
  www.Write("large.bin", large);
  const struct {
    const char* name;
    std::string file;
    const std::string& content;
    std::vector<std::string> extra;
    size_t requests;  // 0: any number
  } cases[] = {
      {"1 KiB", "small.bin", small, {}, 1},
      {"12 MiB from two addresses", "large.bin", large, {"--ips", "127.0.0.2"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = nginx.Requests().size();
    std::vector<std::string> args = {"--url", nginx.Url("/" + c.file), "--out", out.File(c.file)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), 0) << log;
    EXPECT_EQ(LastLine(log), "et=0 ec=0") << log;
    EXPECT_EQ(Md5Of(ReadFile(out.File(c.file))), Md5Of(c.content));
    const std::vector<testsupport::NginxRequest> all = nginx.Requests();
    const std::vector<testsupport::NginxRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().range, "bytes=0-");
    for (const testsupport::NginxRequest& r : requests) EXPECT_NE(r.range, "bytes=0-0") << "a probe of the first byte";
    if (c.requests != 0) {
      EXPECT_EQ(requests.size(), c.requests);
    }
    if (c.extra.empty()) continue;
    EXPECT_GT(nginx.CountRequests("127.0.0.2"), 0) << "the pinned address joined";
  }

  const struct {
    const char* name;
    std::string path;
    int exitCode;
    std::string reason;
    std::string lastLine;
  } fallbacks[] = {
      {"no total", "/ok?no-total=1&size=300000", 4, "does not say how big the file is", "et=3 ec=809"},
      {"ranges ignored", "/ignore-range?size=300000", 0, "", "et=0 ec=0"},
  };
  for (const auto& c : fallbacks) {
    SCOPED_TRACE(c.name);
    const std::string target = out.File("fallback.bin");
    EXPECT_EQ(Run({"--url", faults.Url(c.path), "--out", target}), c.exitCode) << log;
    EXPECT_TRUE(Contains(log, c.reason)) << log;
    EXPECT_EQ(LastLine(log), c.lastLine) << log;
    EXPECT_EQ(fs::exists(target), c.exitCode == 0);
    EXPECT_FALSE(fs::exists(target + ".lmdt")) << "nothing of the first try is left behind";
    EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt"));
    fs::remove(target);
  }
}

// A file of the download that cannot be made is named with the errno's own cause, not
// guessed at: a name too long, a link planted at the lock file, a read-only file system.
TEST_F(LmxqGetOutcomes, AFileThatCannotBeMadeSaysWhy) {
  const std::string longName = out.File(std::string(246, 'n'));
  const std::string linked = out.File("linked.bin");
  fs::create_symlink(out.File("elsewhere"), linked + ".lmdt.lock");
  const std::string readOnly = out.File("ro");
  fs::create_directories(readOnly);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string reason;
  } cases[] = {
      {"name too long",
       {kTool, "--url", nginx.Url("/f.bin"), "--out", longName},
       "cannot create the lock file " + longName + ".lmdt.lock: File name too long"},
      {"link at the lock file",
       {kTool, "--url", nginx.Url("/f.bin"), "--out", linked},
       "cannot create the lock file " + linked + ".lmdt.lock: a symbolic link stands there"},
      {"read-only file system",
       {"unshare", "-m", "sh", "-c",
        "mount -t tmpfs -o ro tmpfs \"$1\" || exit 77\nexec \"$2\" --url \"$3\" --out \"$1/f.bin\"", "sh", readOnly,
        kTool, nginx.Url("/f.bin")},
       "cannot create the lock file " + readOnly + "/f.bin.lmdt.lock: Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rc = testsupport::RunProgram(c.argv, out.File("run.log"), 60000);
    log = ReadFile(out.File("run.log"));
    if (rc == 77) continue;  // no tmpfs mount here
    EXPECT_EQ(rc, 5) << log;
    EXPECT_TRUE(Contains(log, "lmxq-get: " + c.reason)) << log;
    EXPECT_FALSE(Contains(log, "disk full")) << log;
    EXPECT_EQ(LastLine(log), "et=3 ec=6") << log;
  }
  EXPECT_FALSE(fs::exists(out.File("elsewhere")));
}

// "resuming from" is said only of a record the engine resumes from; a record it rejects
// (no check key and no gaps, a data file changed after it, another file's) means a fresh
// download, and the line would claim bytes that are not there.
TEST_F(LmxqGetOutcomes, ResumingIsSaidOnlyOfARecordTheEngineTakes) {
  const std::string target = out.File("f.bin");
  const std::string md5 = Md5Of(content);
  const struct {
    const char* name;
    int64_t timeShift;  // "ft" less the data file's time
    bool checked;
    std::string key;
  } cases[] = {
      {"old record without gaps", 0, false, md5},
      {"data file changed an hour after the record", -3600, true, md5},
      {"record of another file", 0, true, "ffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    testsupport::WriteFile(target + ".lmdt", std::string(content.size(), '\0'));
    ProtoValue record(ProtoValue::TYPE_OBJECT);
    int64_t fileTime = 0;
    ASSERT_TRUE(GetFileModifiedTime(target + ".lmdt", fileTime));
    record["ft"] = fileTime + c.timeShift;
    record["fs"] = static_cast<int64_t>(content.size());
    record["fh"] = c.key;
    record["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY);
    ASSERT_TRUE(testsupport::SaveRecord(target + ".lmdt.lmmt", record, c.checked));
    fs::remove(out.File("run.log"));
    EXPECT_EQ(Run({"--url", nginx.Url("/f.bin"), "--out", target, "--md5", md5}), 0) << log;
    EXPECT_FALSE(Contains(log, "resuming from")) << log;
    EXPECT_FALSE(Contains(log, "already complete")) << log;
    EXPECT_EQ(Md5Of(ReadFile(target)), md5);
  }
}

// An interrupted download of one URL, then a run to the same output for another URL that
// serves a file of the same size: the record is not the new file's, and the run says so
// and starts over rather than completing one file with the other's bytes.
TEST_F(LmxqGetOutcomes, ARecordOfAnotherUrlStartsOver) {
  const std::string v1 = PatternBytes(0, 8 * 1024 * 1024);
  std::string v2 = v1;
  for (char& b : v2) b = static_cast<char>(b ^ 0x5a);
  www.Write("v1.bin", v1);
  www.Write("v2.bin", v2);
  const std::string target = out.File("v.bin");
  ChildProcess first;
  ASSERT_TRUE(first.Start({kTool, "--url", nginx.Url("/v1.bin"), "--out", target, "--limit-rate", "1M"},
                          out.File("first.log")));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RecordedOnDisk(target + ".lmdt.lmmt") > 0; }, 20000))
      << ReadFile(out.File("first.log"));
  ::kill(first.Pid(), SIGINT);
  EXPECT_EQ(first.Wait(10000), 128 + SIGINT) << ReadFile(out.File("first.log"));
  ASSERT_TRUE(fs::exists(target + ".lmdt.lmmt"));

  EXPECT_EQ(Run({"--url", nginx.Url("/v2.bin"), "--out", target}), 0) << log;
  EXPECT_FALSE(Contains(log, "resuming from")) << log;
  EXPECT_TRUE(Contains(log, "made for another URL; starting over")) << log;
  EXPECT_TRUE(ReadFile(target) == v2) << "a mix of two files";
}

// A source dropped during the download that answers again when lmxq-get asks why keeps
// the cause it was dropped for.
TEST_F(LmxqGetOutcomes, ASourceThatFailedDuringTheDownloadKeepsItsCause) {
  testsupport::RangeFaultServer ranges;
  std::string error;
  ASSERT_TRUE(ranges.Start(error)) << error;
  // The probe and the first block start at 0 and are served right; every later range
  // comes shifted, and the only source is dropped for it.
  EXPECT_EQ(Run({"--url", ranges.Url("/f.bin?size=3000000&mode=shifted"), "--out", out.File("f.bin")}), 3) << log;
  EXPECT_TRUE(Contains(log,
                       "by name: answers now, but failed during the download: its answer was not the byte "
                       "range asked for"))
      << log;
  EXPECT_EQ(LastLine(log), "et=3 ec=809") << log;
}

// A file republished while it downloads begins again, and lmxq-get says so; the new
// version is then held to --md5 like any other file.
TEST_F(LmxqGetOutcomes, ARepublishedFileStartsOverAndStillMeetsMd5) {
  testsupport::RangeFaultServer ranges;
  std::string error;
  ASSERT_TRUE(ranges.Start(error)) << error;
  const std::string original = PatternBytes(0, 3000000);
  std::string republished = original;
  for (char& b : republished) b = static_cast<char>(b ^ 0x5a);
  const struct {
    const char* name;
    std::string md5;
    int exitCode;
  } cases[] = {
      {"--md5 of the new version", Md5Of(republished), 0},
      {"--md5 of the version it began with", Md5Of(original), 6},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = out.File("r" + std::to_string(++n) + ".bin");
    // The first request (which names the size) is of the first version, the rest of the second.
    const std::string url = ranges.Url("/f.bin?size=3000000&republish=1&case=" + std::to_string(n));
    EXPECT_EQ(Run({"--url", url, "--out", target, "--md5", c.md5}), c.exitCode) << log;
    EXPECT_TRUE(Contains(log, "the file changed on the server during the download; starting over")) << log;
    if (c.exitCode == 0) {
      EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(republished));
    } else {
      EXPECT_TRUE(Contains(log, "does not match --md5")) << log;
    }
  }
}

// A size over the file-size limit (ulimit -f) is a limit of the file system here, whether
// --size gives it or the server announces it.
TEST_F(LmxqGetOutcomes, FileSizeLimitIsAFileSystemFailureEitherWay) {
  const std::string limit = std::to_string(content.size() - 1);
  for (const bool sizeGiven : {false, true}) {
    SCOPED_TRACE(sizeGiven ? "with --size" : "from the server");
    std::vector<std::string> args = {
        "/usr/bin/prlimit", "--fsize=" + limit, kTool, "--url", nginx.Url("/f.bin"), "--out", out.File("f.bin")};
    if (sizeGiven) args.insert(args.end(), {"--size", std::to_string(content.size())});
    EXPECT_EQ(testsupport::RunProgram(args, out.File("run.log"), 60000), 5);
    log = ReadFile(out.File("run.log"));
    EXPECT_TRUE(Contains(log, "files here are limited to " + limit + " bytes")) << log;
    EXPECT_EQ(LastLine(log), "et=1 ec=27") << log;
    EXPECT_FALSE(fs::exists(out.File("f.bin")));
  }
}

// A host name that does not resolve is reached through its pinned address.
TEST_F(LmxqGetOutcomes, PinnedAddressesServeAHostThatDoesNotResolve) {
  const std::string url = "http://dl.invalid:" + std::to_string(nginx.Port()) + "/f.bin";
  EXPECT_EQ(Run({"--url", url, "--out", out.File("f.bin"), "--ips", "127.0.0.2"}), 0) << log;
  EXPECT_EQ(LastLine(log), "et=0 ec=0");
  EXPECT_EQ(Md5Of(ReadFile(out.File("f.bin"))), Md5Of(content));
  EXPECT_GT(nginx.CountRequests("127.0.0.2"), 0);
}

// Options that are answered, or refused, before any request is made.
TEST_F(LmxqGetOutcomes, OptionsAnsweredWithoutTheNetwork) {
  fs::create_directories(out.File("dir"));
  const std::string blocks = out.Write("f.blocks", testsupport::BlockListOf(content));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {"--help", {"--help"}, 0, "Exit codes:"},
      {"-h", {"-h"}, 0, "128+N"},
      {"-?", {"-?"}, 0, "--md5 HEX"},
      {"--version", {"--version"}, 0, "lmxq-get 1."},
      {"--out a directory", {"--url", nginx.Url("/f.bin"), "--out", out.File("dir")}, 2, "names a directory"},
      {"--out ending in /", {"--url", nginx.Url("/f.bin"), "--out", out.File("new/")}, 2, "names a directory"},
      {"--out without its directory",
       {"--url", nginx.Url("/f.bin"), "--out", out.File("none/f.bin")},
       2,
       "does not exist"},
      {"unknown option",
       {"--url", nginx.Url("/f.bin"), "--out", out.File("f.bin"), "--bogus"},
       2,
       "unknown option --bogus"},
      {"a URL that names no file", {nginx.Url("/")}, 2, "names no file to save to; give -o FILE"},
      {"no URL", {"-o", out.File("f.bin")}, 2, "no URL given"},
      {"bad --size", {"--url", nginx.Url("/f.bin"), "--out", out.File("f.bin"), "--size", "12x"}, 2, "--size"},
      {"bad --sha256",
       {nginx.Url("/f.bin"), "-o", out.File("f.bin"), "--sha256", "abc"},
       2,
       "--sha256 wants 64 hex digits: abc"},
      {"bad --checksum sha-256",
       {nginx.Url("/f.bin"), "-o", out.File("f.bin"), "--checksum", "sha-256=" + std::string(63, '0') + "g"},
       2,
       "--checksum sha-256= wants 64 hex digits"},
      {"--blocks that is not there",
       {nginx.Url("/f.bin"), "-o", out.File("f.bin"), "--blocks", out.File("none.blocks")},
       2,
       "--blocks " + out.File("none.blocks") + ": "},
      {"--blocks that is not a block list",
       {nginx.Url("/f.bin"), "-o", out.File("f.bin"), "--blocks", out.Write("bad.blocks", "lmxq-blocks 2\n")},
       2,
       "--blocks " + out.File("bad.blocks") + ": "},
      {"--blocks of another size than --size",
       {nginx.Url("/f.bin"), "-o", out.File("f.bin"), "--size", "5", "--blocks", blocks},
       2,
       "describes " + std::to_string(content.size()) + " bytes, not the 5 of --size"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(out.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args), c.exitCode) << log;
    EXPECT_TRUE(Contains(log, c.text)) << log;
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(out.File("-")));
  EXPECT_TRUE(nginx.Requests().empty());
}

// Bad settings stop the run before anything else, in lmxq-get's own words and with the
// usage exit code, and no request is made.
TEST_F(LmxqGetOutcomes, BadSettingsOverlayStopsBeforeAnyRequest) {
  const std::string overlay = out.Write("bad.ini", "[network]\nno_such_key = 1\n");
  setenv("LMXQ_SETTINGS", overlay.c_str(), 1);
  const int code = Run({"--url", nginx.Url("/f.bin"), "--out", out.File("f.bin")});
  unsetenv("LMXQ_SETTINGS");
  EXPECT_EQ(code, 2) << log;
  EXPECT_EQ(log.rfind("lmxq-get: ", 0), 0u) << log;
  EXPECT_TRUE(Contains(log, overlay)) << log;
  EXPECT_FALSE(fs::exists(out.File("f.bin.lmdt")));
  EXPECT_TRUE(nginx.Requests().empty());
}

// A finished file that does not match --md5 fails with its own pair and is moved aside.
TEST_F(LmxqGetOutcomes, Md5MismatchIsAFailureAndTheFileIsMovedAside) {
  const std::string target = out.File("f.bin");
  EXPECT_EQ(Run({"--url", nginx.Url("/f.bin"), "--out", target, "--md5", "00000000000000000000000000000000"}), 6)
      << log;
  EXPECT_EQ(LastLine(log), "et=3 ec=900");
  EXPECT_TRUE(Contains(log, "does not match --md5")) << log;
  EXPECT_TRUE(Contains(log, "moved to " + target + ".bad")) << log;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Md5Of(ReadFile(target + ".bad")), Md5Of(content));
  // The same file with the right sum.
  EXPECT_EQ(Run({"--url", nginx.Url("/f.bin"), "--out", target, "--md5", Md5Of(content)}), 0) << log;
  EXPECT_EQ(LastLine(log), "et=0 ec=0");
  // A SHA-256 that does not match names both values too, as the MD5 does.
  fs::remove(target);
  const std::string zeros(64, '0');
  EXPECT_EQ(Run({"--url", nginx.Url("/f.bin"), "--out", target, "--sha256", zeros}), 6) << log;
  EXPECT_TRUE(
      Contains(log, "does not match --sha256 (got " + testsupport::Sha256Of(content) + ", expected " + zeros + ")"))
      << log;
}

// A file of the right size without a record is not proof of anything: without a checksum
// it is kept and said to be unverified, with one it is checked (and fetched again).
TEST_F(LmxqGetOutcomes, FileOfTheRightSizeIsNotCalledCompleteWithoutAChecksum) {
  const std::string target = out.File("f.bin");
  const std::string size = std::to_string(content.size());
  const std::string unverified =
      target + " exists with the expected size, not verified (give --md5, --sha256 or a block list)";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    int exitCode;
    bool saysUnverified;
    bool fetched;
  } cases[] = {
      // Nothing says what the file should be: it is neither taken nor replaced.
      {"without --size", {}, 2, false, false},
      {"with --size", {"--size", size}, 0, true, false},
      // Checked, found to be another file, and replaced only when asked to.
      {"with --md5 and --force", {"--md5", Md5Of(content), "--force"}, 0, false, true},
      {"with --sha256 and --force", {"--sha256", testsupport::Sha256Of(content), "--force"}, 0, false, true},
      {"with --blocks and --force",
       {"--blocks", out.Write("f.blocks", testsupport::BlockListOf(content)), "--force"},
       0,
       false,
       true},
      {"with --blocks, without --force", {"--blocks", out.File("f.blocks")}, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zeros(content.size(), '\0');
    testsupport::WriteFile(target, zeros);
    std::vector<std::string> args = {"--url", nginx.Url("/f.bin"), "--out", target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    fs::remove(out.File("run.log"));  // the runs append to it
    EXPECT_EQ(Run(args), c.exitCode) << log;
    EXPECT_EQ(Contains(log, unverified), c.saysUnverified) << log;
    EXPECT_FALSE(Contains(log, "already complete")) << log;
    EXPECT_EQ(Md5Of(ReadFile(target)), c.fetched ? Md5Of(content) : Md5Of(zeros));
  }
}

// On a terminal: one line redrawn in place, "resuming from" after an interruption, a
// summary at the end, "already complete" for a finished file. Elsewhere key=value lines.
TEST_F(LmxqGetOutcomes, StatusLineOnATerminal) {
  nginx.Stop();
  nginx.options.limitRateBytes = 1024 * 1024;
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  // Big enough for a few seconds of status lines after the interruption.
  const std::string big = PatternBytes(0, 12 * 1024 * 1024);
  www.Write("big.bin", big);
  const std::string target = out.File("big.bin");
  const std::vector<std::string> args = {
      kTool, "--url", nginx.Url("/big.bin"), "--out", target, "--ips", "127.0.0.2", "--md5", Md5Of(big)};
  // Interrupted once, so that the terminal run resumes.
  ChildProcess first;
  ASSERT_TRUE(first.Start(args, out.File("first.log")));
  WaitForFile(target + ".lmdt.lmmt");
  ::kill(first.Pid(), SIGINT);
  EXPECT_EQ(first.Wait(10000), 128 + SIGINT);
  const std::string plain = ReadFile(out.File("first.log"));
  EXPECT_TRUE(Contains(plain, "interrupted (signal 2); run again with -o " + target + " to resume")) << plain;
  EXPECT_TRUE(Contains(plain, "progress total=")) << plain;  // not a terminal: key=value lines
  EXPECT_FALSE(Contains(plain, "\r")) << plain;

  std::string command;
  for (const std::string& a : args) command += "'" + a + "' ";
  const auto onTerminal = [&](const std::string& name) {
    const int code = testsupport::RunProgram({"script", "-qefc", command, "/dev/null"}, out.File(name), 60000);
    return std::make_pair(code, ReadFile(out.File(name)));
  };
  const auto [code, shown] = onTerminal("tty.log");
  EXPECT_EQ(code, 0) << shown;
  EXPECT_TRUE(Contains(shown, "resuming from ")) << shown;
  EXPECT_TRUE(Contains(shown, "\r")) << shown;
  EXPECT_TRUE(Contains(shown, "\x1b[K")) << shown;
  EXPECT_TRUE(Contains(shown, "MB / 12.00 MB")) << shown;
  EXPECT_TRUE(Contains(shown, "/s  ")) << shown;
  EXPECT_TRUE(Contains(shown, " left  ")) << shown;
  EXPECT_TRUE(Contains(shown, "done: 12.00 MB in ")) << shown;
  EXPECT_FALSE(Contains(shown, "progress total=")) << shown;
  EXPECT_EQ(LastLine(shown), "et=0 ec=0");
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(big));

  const std::vector<std::string> again = {kTool,     "--url",  nginx.Url("/big.bin"),      "--out",
                                          target,    "--size", std::to_string(big.size()), "--md5",
                                          Md5Of(big)};
  command.clear();
  for (const std::string& a : again) command += "'" + a + "' ";
  const auto [code2, shown2] = onTerminal("tty2.log");
  EXPECT_EQ(code2, 0) << shown2;
  EXPECT_TRUE(Contains(shown2, "already complete: " + target)) << shown2;
}

// A signal while a found target is checked ends the check within a chunk, and says that
// nothing is to resume. The sparse target takes tens of seconds to hash in full, so a
// run that waited for the whole hash would miss the limit by far.
TEST(LmxqGetInterrupt, ASignalWhileAFoundTargetIsCheckedEndsTheCheckAtOnce) {
  TempDir out("out");
  const std::string target = out.File("big.bin");
  const uint64_t size = uint64_t{8} << 30;
  { std::ofstream create(target, std::ios::binary); }
  fs::resize_file(target, size);
  ChildProcess run;
  ASSERT_TRUE(run.Start({kTool, "--url", "http://127.0.0.1:9/big.bin", "--out", target, "--size", std::to_string(size),
                         "--md5", "0123456789abcdef0123456789abcdef"},
                        out.File("run.log")));
  // The lock file is taken just before the check starts.
  ASSERT_TRUE(WaitForFile(target + ".lmdt.lock")) << ReadFile(out.File("run.log"));
  ::kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(8000), 128 + SIGINT) << ReadFile(out.File("run.log"));
  const std::string log = ReadFile(out.File("run.log"));
  EXPECT_NE(log.find("while checking " + target), std::string::npos) << log;
  EXPECT_EQ(log.find("resume"), std::string::npos) << log;
  EXPECT_EQ(fs::file_size(target), size) << "the target is left as it was";
}

}  // namespace

namespace {

// Invocations as a user of curl, wget or aria2c types them, run in a directory of their
// own: the exit code, what lmxq-get says, its last line, what ends up on disk and
// whether any request was made.
TEST(LmxqGetInvocations, AsANewUserTypesThem) {
  TempDir www("www"), work("work"), logs("logs");
  const std::string content = PatternBytes(0, 3 * 1024 * 1024 + 17);
  www.Write("f.bin", content);
  www.Write("guarded/g.bin", content);
  NginxServer nginx;
  nginx.options.root = www.Path();
  nginx.options.addresses = {"127.0.0.1"};
  nginx.options.extraServerConfig =
      "    location /guarded/ {\n"
      "      if ($http_x_token != \"secret\") { return 403; }\n"
      "      if ($http_user_agent != \"fetcher/2\") { return 403; }\n"
      "    }\n";
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  FaultServer faults;
  ASSERT_TRUE(faults.Start(error)) << error;
  // The first server most people try: Python's, which ignores byte ranges.
  const uint16_t plainPort = testsupport::FindFreePort({"127.0.0.1"});
  ChildProcess plainServer;
  ASSERT_TRUE(plainServer.Start(
      {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", www.Path(), std::to_string(plainPort)},
      logs.File("http.server.log")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!testsupport::CanConnect("127.0.0.1", plainPort) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string url = nginx.Url("/f.bin");
  const std::string guarded = nginx.Url("/guarded/g.bin");
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainPort) + "/f.bin";
  const std::string md5 = Md5Of(content);
  const std::string other = "a file the user made";
  const std::string size = std::to_string(content.size());
  const std::string downMirror =
      "http://127.0.0.1:" + std::to_string(testsupport::FindFreePort({"127.0.0.1"})) + "/pub/f.bin";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string said;           // part of the output
    std::string lastLine;       // "": the one line of an option that cannot be read
    std::string saved = "";     // the file that holds the download afterwards ("": none)
    std::string existing = "";  // what f.bin holds before the run ("": nothing)
    bool anyRequest = true;
    double minSeconds = 0;
  };
  const std::vector<Case> cases = {
      {"bare URL", {url}, 0, "", "et=0 ec=0", "f.bin"},
      {"options after the URL", {url, "-o", "late.bin"}, 0, "", "et=0 ec=0", "late.bin"},
      {"curl -O URL", {"-O", url}, 0, "", "et=0 ec=0", "f.bin"},
      {"wget -O FILE URL", {"-O", "named.bin", url}, 0, "", "et=0 ec=0", "named.bin"},
      {"-o FILE", {"-o", "mine.bin", url}, 0, "", "et=0 ec=0", "mine.bin"},
      {"--url and --out", {"--url", url, "--out", "old.bin"}, 0, "", "et=0 ec=0", "old.bin"},
      {"a mirror that is down",
       {url, downMirror},
       0,
       downMirror + " left out: connection refused",
       "et=0 ec=0",
       "f.bin"},
      {"python3 -m http.server", {plainUrl}, 0, "", "et=0 ec=0", "f.bin"},
      {"a chunked body without ranges",
       {"-o", "c.bin", faults.Url("/chunked?size=" + size)},
       0,
       "",
       "et=0 ec=0",
       "c.bin"},
      {"a server without ranges beside one with them",
       {url, plainUrl},
       0,
       plainUrl + " left out: it does not serve byte ranges",
       "et=0 ec=0",
       "f.bin"},
      {"-q", {"-q", url}, 0, "", "", "f.bin"},
      {"-c", {"-c", url}, 0, "", "et=0 ec=0", "f.bin"},
      {"-H and -A reach the server",
       {"-H", "X-Token: secret", "-A", "fetcher/2", guarded},
       0,
       "",
       "et=0 ec=0",
       "g.bin"},
      {"without them it refuses", {guarded}, 4, "HTTP 403 from 127.0.0.1", "et=4 ec=403", ""},
      {"--limit-rate", {"--limit-rate", "1M", url}, 0, "", "et=0 ec=0", "f.bin", "", true, 2.5},
      {"--retry and --connect-timeout", {"--retry", "0", "--connect-timeout", "2.5", url}, 0, "", "et=0 ec=0", "f.bin"},
      {"--checksum as aria2c writes it", {"--checksum", "MD5=" + md5, url}, 0, "", "et=0 ec=0", "f.bin"},
      {"--checksum that does not match",
       {"--checksum", "md5=" + std::string(32, '0'), url},
       6,
       "does not match --md5",
       "et=3 ec=900",
       "f.bin.bad"},
      {"bad checksum syntax", {"--checksum", "md5=zz", url}, 2, "wants 32 hex digits: zz", "", "", "", false},
      {"checksum without a type", {"--checksum", md5, url}, 2, "wants TYPE=HEX", "", "", "", false},
      {"unknown checksum type",
       {"--checksum", "sha-512=ab", url},
       2,
       "unsupported checksum type sha-512",
       "",
       "",
       "",
       false},
      {"short --md5", {"--md5", "12345", url}, 2, "--md5 wants 32 hex digits", "", "", "", false},
      {"bad --limit-rate", {"--limit-rate", "8X", url}, 2, "--limit-rate wants a rate", "", "", "", false},
      {"zero --limit-rate", {"--limit-rate", "0", url}, 2, "--limit-rate wants a rate", "", "", "", false},
      {"bad --retry", {"--retry", "many", url}, 2, "--retry wants a count", "", "", "", false},
      {"bad --max-time", {"--max-time", "-1", url}, 2, "--max-time wants seconds", "", "", "", false},
      {"bad --connect-timeout",
       {"--connect-timeout", "soon", url},
       2,
       "--connect-timeout wants seconds",
       "",
       "",
       "",
       false},
      {"header without a colon", {"-H", "X-Token", url}, 2, "--header wants \"Name: value\"", "", "", "", false},
      {"-o without a value", {url, "-o"}, 2, "option -o needs a value", "", "", "", false},
      {"existing file",
       {url},
       2,
       "f.bin exists (give --size, --md5, --sha256 or --blocks",
       "et=1 ec=17",
       "",
       other,
       false},
      {"existing file of another size",
       {"--size", size, url},
       2,
       "exists with 20 bytes, not the " + size + " of --size; --force replaces it",
       "et=1 ec=17",
       "",
       other,
       false},
      {"existing file that fails --md5",
       {"--md5", md5, url},
       2,
       "does not match --md5; --force",
       "et=1 ec=17",
       "",
       other,
       false},
      {"--force replaces it", {"--force", url}, 0, "", "et=0 ec=0", "f.bin", other},
      {"finished earlier, by --md5",
       {"--md5", md5, url},
       0,
       "already complete: ",
       "et=0 ec=0",
       "f.bin",
       content,
       false},
      // Only the size says it is this file: kept, but not called complete.
      {"finished earlier, by --size",
       {"--size", size, url},
       0,
       "exists with the expected size, not verified",
       "et=0 ec=0",
       "f.bin",
       content,
       false},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(work.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(work.Path())) fs::remove_all(entry.path());
    if (!c.existing.empty()) work.Write("f.bin", c.existing);
    fs::remove(logs.File("run.log"));
    const size_t before = nginx.Requests().size();
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto started = std::chrono::steady_clock::now();
    const int code = testsupport::RunProgram(argv, logs.File("run.log"), 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string log = ReadFile(logs.File("run.log"));
    EXPECT_EQ(code, c.exitCode) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    if (std::string(c.name) == "-q") {
      EXPECT_EQ(log, "") << "a quiet run that succeeds says nothing";
    } else if (c.lastLine.empty()) {
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // one line, no et= line
    } else {
      EXPECT_EQ(LastLine(log), c.lastLine) << log;
    }
    if (!c.saved.empty()) {
      EXPECT_EQ(Md5Of(ReadFile(work.File(c.saved))), md5) << c.saved;
    }
    if (!c.existing.empty() && c.exitCode != 0) {
      EXPECT_EQ(ReadFile(work.File("f.bin")), c.existing);
    }
    if (c.saved.empty() && c.existing.empty()) {
      EXPECT_FALSE(fs::exists(work.File("f.bin")));
    }
    EXPECT_GE(seconds, c.minSeconds);
    // A request would have been the first thing the run did, long before it ended.
    if (!c.anyRequest) {
      EXPECT_EQ(nginx.Requests().size(), before);
    }
  }
  fs::current_path(cwd);
}

// --max-time ends a slow download with exit 3 and keeps what it has; the next run
// resumes from there.
TEST(LmxqGetInvocations, MaxTimeStopsAndTheNextRunResumes) {
  TempDir www("www"), work("work");
  const std::string content = PatternBytes(0, 4 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"}, 1024 * 1024);
  if (HasFatalFailure()) return;
  const std::string target = work.File("f.bin");
  EXPECT_EQ(testsupport::RunProgram({kTool, "--max-time", "1.5", "-o", target, nginx.Url("/f.bin")},
                                    work.File("first.log"), 60000),
            3);
  const std::string first = ReadFile(work.File("first.log"));
  EXPECT_NE(first.find("time limit reached (--max-time 1.5 s)"), std::string::npos) << first;
  EXPECT_EQ(LastLine(first), "et=5 ec=28") << first;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(target + ".lmdt.lmmt"));

  EXPECT_EQ(testsupport::RunProgram({kTool, "-o", target, nginx.Url("/f.bin")}, work.File("second.log"), 60000), 0);
  const std::string second = ReadFile(work.File("second.log"));
  EXPECT_NE(second.find("resuming from "), std::string::npos) << second;
  EXPECT_EQ(LastLine(second), "et=0 ec=0") << second;
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
}

// In a 50-column terminal the status line stays shorter than the width, dropping
// fields from the right; narrowed to 30 columns while it runs, it is drawn again to fit.
TEST(LmxqGetInvocations, StatusLineFitsTheTerminalAndFollowsItsWidth) {
  TempDir www("www"), work("work");
  const std::string content = PatternBytes(0, 6 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"}, 1024 * 1024);
  if (HasFatalFailure()) return;
  const std::string target = work.File("f.bin");
  // Narrows the terminal once the download has made its data file, and says so.
  const std::string script =
      "stty cols 50; \"$0\" -o \"$1\" \"$2\" & pid=$!; "
      "while [ ! -e \"$1.lmdt.lmmt\" ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; "
      "stty cols 30; kill -WINCH $pid; wait $pid";
  const std::string command = "sh -c '" + script + "' '" + kTool + "' '" + target + "' '" + nginx.Url("/f.bin") + "'";
  EXPECT_EQ(testsupport::RunProgram({"script", "-qefc", command, "/dev/null"}, work.File("tty.log"), 60000), 0);
  const std::string shown = ReadFile(work.File("tty.log"));
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  std::vector<std::string> lines;  // each drawing of the status line
  for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const size_t end = shown.find("\x1b[K", at);
    if (end != std::string::npos && shown.compare(at + 1, 1, "\n") != 0)
      lines.push_back(shown.substr(at + 1, end - at - 1));
  }
  ASSERT_GE(lines.size(), 2u) << shown;
  size_t widest = 0;
  for (const std::string& line : lines) {
    EXPECT_LT(line.size(), 50u) << line;
    widest = std::max(widest, line.size());
  }
  EXPECT_GE(widest, 30u) << shown;  // before the resize more fitted
  EXPECT_LT(lines.back().size(), 30u) << lines.back();
  EXPECT_NE(lines.front().find(" left"), std::string::npos) << lines.front();
}

// Mirrors on other hosts, ports and paths are sources of their own and share the work;
// one that serves a file of another size is left out with a message; --max-sources
// keeps the rest out of the download (each mirror still answers its one-byte probe).
TEST(LmxqGetInvocations, MirrorsOfOtherHostsPortsAndPaths) {
  TempDir www("www"), work("work");
  // Slow enough per connection that every source gets blocks of its own.
  const std::string content = PatternBytes(0, 8 * 1024 * 1024);
  www.Write("mirror/copy.bin", content);
  www.Write("short.bin", content.substr(0, 1000));
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1", "127.0.0.2"}, 1024 * 1024);
  if (HasFatalFailure()) return;
  FaultServer faults;  // serves the same pattern bytes, with ranges, on a port of its own
  std::string error;
  ASSERT_TRUE(faults.Start(error)) << error;
  const std::string url = nginx.Url("/f.bin");
  const std::string sameFile = nginx.Url("/mirror/copy.bin", "127.0.0.2");
  const std::string otherPort = faults.Url("/ok?size=" + std::to_string(content.size()));
  const std::string otherSize = nginx.Url("/short.bin", "127.0.0.2");
  const std::string target = work.File("f.bin");

  const int code =
      testsupport::RunProgram({kTool, "-o", target, url, sameFile, otherSize, otherPort}, work.File("all.log"), 120000);
  const std::string log = ReadFile(work.File("all.log"));
  EXPECT_EQ(code, 0) << log;
  EXPECT_EQ(LastLine(log), "et=0 ec=0") << log;
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_NE(log.find(otherSize + " left out: its file has 1000 bytes, not 8388608"), std::string::npos) << log;
  ASSERT_TRUE(nginx.WaitForRequests(3));
  EXPECT_GT(nginx.BytesSent("127.0.0.2"), 1024u * 1024) << log;  // the mirror on another host and path
  size_t rangeRequests = 0;
  for (const std::string& line : faults.Requests()) rangeRequests += line.find("bytes=") != std::string::npos ? 1 : 0;
  EXPECT_GT(rangeRequests, 1u) << log;  // the probe's and at least one block's

  fs::remove(target);
  const uint64_t mirrorBytes = nginx.BytesSent("127.0.0.2");
  const size_t faultRequests = faults.Requests().size();
  EXPECT_EQ(testsupport::RunProgram({kTool, "--max-sources", "1", "-o", target, url, sameFile, otherPort},
                                    work.File("one.log"), 120000),
            0)
      << ReadFile(work.File("one.log"));
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_LE(nginx.BytesSent("127.0.0.2") - mirrorBytes, 1u);
  EXPECT_EQ(faults.Requests().size(), faultRequests + 1);
}

// From a server without ranges nothing can be resumed: --max-time ends the plain stream
// with exit 3, and the next run says it starts over and fetches the whole file.
TEST(LmxqGetInvocations, APlainStreamStartsOverAndSaysSo) {
  TempDir www("www"), work("work");
  const std::string content = PatternBytes(0, 3 * 1024 * 1024);
  www.Write("f.bin", content);
  const uint16_t port = testsupport::FindFreePort({"127.0.0.1"});
  ChildProcess server;
  ASSERT_TRUE(server.Start(
      {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", www.Path(), std::to_string(port)},
      work.File("http.server.log")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!testsupport::CanConnect("127.0.0.1", port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
  const std::string target = work.File("f.bin");
  EXPECT_EQ(testsupport::RunProgram({kTool, "--limit-rate", "512K", "--max-time", "1", "-o", target, url},
                                    work.File("first.log"), 60000),
            3);
  const std::string first = ReadFile(work.File("first.log"));
  EXPECT_NE(first.find("time limit reached"), std::string::npos) << first;
  EXPECT_EQ(LastLine(first), "et=5 ec=28") << first;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(target + ".lmdt"));

  EXPECT_EQ(
      testsupport::RunProgram({kTool, "--md5", Md5Of(content), "-o", target, url}, work.File("second.log"), 60000), 0);
  const std::string second = ReadFile(work.File("second.log"));
  EXPECT_NE(second.find("the server does not serve byte ranges: starting over"), std::string::npos) << second;
  EXPECT_EQ(LastLine(second), "et=0 ec=0") << second;
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_FALSE(fs::exists(target + ".lmdt"));
}

}  // namespace

namespace {

// A TCP port whose accept queue is full: a new connection's SYN is dropped, so that a
// connection attempt neither succeeds nor is refused until its time-out.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    // One connection fills a queue of backlog 0; it is never accepted.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    port_ = ntohs(addr.sin_port);
  }
  ~FullBacklog() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// Runs `args` with standard output piped into sha256sum, in `work` (its files err, sum
// and status) with TMPDIR at `spool`; returns lmxq-get's exit status.
int RunIntoSha256sum(const std::vector<std::string>& args, const TempDir& work, const TempDir& spool) {
  std::vector<std::string> argv = {
      "sh",
      "-c",
      "W=$1; TMPDIR=$2; export TMPDIR; shift 2; { \"$@\" 2>\"$W/err\"; echo $? >\"$W/status\"; } | sha256sum "
      ">\"$W/sum\"",
      "sh",
      work.Path(),
      spool.Path(),
      kTool};
  argv.insert(argv.end(), args.begin(), args.end());
  if (testsupport::RunProgram(argv, work.File("sh.log"), 120000) != 0) return -1;
  return std::stoi(ReadFile(work.File("status")));
}

// `-o -` writes the file to standard output from three mirrors at once (one of them
// slow), so that sha256sum downstream sees the whole file; --md5 still applies, and a
// wrong one ends with exit 6 after the bytes went out, naming both values; no spool is
// left behind either way.
TEST(LmxqGetStandardOutput, PipedIntoSha256sumFromThreeMirrors) {
  TempDir www("www"), work("work"), spool("spool");
  const std::string content = PatternBytes(0, 6 * 1024 * 1024 + 5);
  NginxServer slow;
  Serve(slow, www, content, {"127.0.0.1"}, 256 * 1024);
  if (HasFatalFailure()) return;
  FaultServer fastA, fastB;
  std::string error;
  ASSERT_TRUE(fastA.Start(error)) << error;
  ASSERT_TRUE(fastB.Start(error)) << error;
  const std::string size = std::to_string(content.size());
  const std::vector<std::string> urls = {fastA.Url("/ok?size=" + size), slow.Url("/f.bin"),
                                         fastB.Url("/ok?size=" + size)};
  const std::string wrong(32, '0');
  const struct {
    const char* name;
    std::string md5;
    int exitCode;
    std::string said;
    std::string lastLine;
  } cases[] = {
      {"--md5 right", Md5Of(content), 0, "", "et=0 ec=0"},
      {"--md5 wrong", wrong, 6, "does not match --md5 (got " + Md5Of(content) + ", expected " + wrong + ")",
       "et=3 ec=900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", "-", "--md5", c.md5};
    args.insert(args.end(), urls.begin(), urls.end());
    EXPECT_EQ(RunIntoSha256sum(args, work, spool), c.exitCode) << ReadFile(work.File("err"));
    const std::string err = ReadFile(work.File("err"));
    EXPECT_EQ(ReadFile(work.File("sum")).substr(0, 64), testsupport::Sha256Of(content)) << err;
    EXPECT_TRUE(Contains(err, c.said)) << err;
    EXPECT_EQ(LastLine(err), c.lastLine) << err;
    EXPECT_TRUE(fs::is_empty(spool.Path())) << "the spool is removed";
  }
  EXPECT_GT(slow.BytesSent("127.0.0.1"), 0u) << "the slow mirror took part";
}

// A signal while `-o -` runs ends it with 128 + the signal, says how much went out, and
// leaves no spool behind.
TEST(LmxqGetStandardOutput, ASignalMidWayLeavesNoSpool) {
  TempDir www("www"), work("work"), spool("spool");
  const std::string content = PatternBytes(0, 12 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"}, 1024 * 1024);
  if (HasFatalFailure()) return;
  ChildProcess run;
  ASSERT_TRUE(run.Start({"sh", "-c", "TMPDIR=$1; export TMPDIR; shift; exec \"$@\" >\"$0\"", work.File("stdout"),
                         spool.Path(), kTool, "-o", "-", nginx.Url("/f.bin")},
                        work.File("err")));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return fs::exists(work.File("stdout")) && fs::file_size(work.File("stdout")) > 0; }, 30000))
      << ReadFile(work.File("err"));
  EXPECT_FALSE(fs::is_empty(spool.Path())) << "the download spools while it runs";
  ::kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(10000), 128 + SIGINT);
  const std::string err = ReadFile(work.File("err"));
  EXPECT_TRUE(Contains(err, "interrupted (signal 2) after ")) << err;
  EXPECT_TRUE(Contains(err, " bytes to standard output")) << err;
  EXPECT_EQ(LastLine(err), "et=3 ec=130") << err;
  EXPECT_TRUE(fs::is_empty(spool.Path())) << "the spool is removed";
  const std::string got = ReadFile(work.File("stdout"));
  EXPECT_EQ(got, content.substr(0, got.size())) << "what went out is the file's start, in order";
}

// Habits users of curl and wget expect: -q prints nothing at all on success and only
// the reason and the last line on a failure; --connect-timeout is the time of one
// attempt, not of each look at the source; a download of unknown length shows no
// percentage.
TEST(LmxqGetHabits, QuietTimeoutsAndUnknownLengths) {
  TempDir www("www"), work("work");
  const std::string content = PatternBytes(0, 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"});
  if (HasFatalFailure()) return;
  const std::string target = work.File("f.bin");

  EXPECT_EQ(testsupport::RunProgram({kTool, "-q", "-o", target, nginx.Url("/f.bin")}, work.File("quiet.log")), 0);
  EXPECT_EQ(ReadFile(work.File("quiet.log")), "") << "nothing on either stream";
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_EQ(testsupport::RunProgram({kTool, "-q", "-o", work.File("m.bin"), nginx.Url("/missing.bin")},
                                    work.File("quiet-404.log")),
            4);
  EXPECT_EQ(ReadFile(work.File("quiet-404.log")), "lmxq-get: HTTP 404 from 127.0.0.1\net=4 ec=404\n");

  FullBacklog silent;
  ASSERT_NE(silent.Port(), 0);
  // What starting and ending the program costs on this machine (a sanitizer build on a
  // busy one takes most of a second) is not the time-out's.
  const auto versionStarted = std::chrono::steady_clock::now();
  ASSERT_EQ(testsupport::RunProgram({kTool, "--version"}, work.File("version.log")), 0);
  const auto startUp = std::chrono::steady_clock::now() - versionStarted;
  const std::string never = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/f.bin";
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--size", "1000"}}) {
    SCOPED_TRACE(extra.empty() ? "without --size" : "with --size");
    std::vector<std::string> args = {kTool, "--connect-timeout", "2", "--retry", "0", "-o", work.File("n.bin"), never};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::RunProgram(args, work.File("never.log")), 3) << ReadFile(work.File("never.log"));
    const auto took = std::chrono::steady_clock::now() - started;
    // One attempt of 2 s, not two in a row (a probe after the engine's attempt took 4 s);
    // the margin is for a busy machine, where ending the program alone takes a while.
    EXPECT_GE(took, std::chrono::milliseconds(2000)) << ReadFile(work.File("never.log"));
    EXPECT_LT(took - startUp, std::chrono::milliseconds(3500)) << ReadFile(work.File("never.log"));
    EXPECT_TRUE(Contains(ReadFile(work.File("never.log")), "timed out")) << ReadFile(work.File("never.log"));
  }

  // A chunked answer on a terminal: what has arrived, the speed, no share of a total.
  FaultServer faults;
  std::string error;
  ASSERT_TRUE(faults.Start(error)) << error;
  const std::string command = "'" + kTool + "' --limit-rate 2M -o '" + work.File("c.bin") + "' '" +
                              faults.Url("/chunked?size=" + std::to_string(4 * 1024 * 1024)) + "'";
  EXPECT_EQ(testsupport::RunProgram({"script", "-qefc", command, "/dev/null"}, work.File("tty.log"), 60000), 0);
  const std::string shown = ReadFile(work.File("tty.log"));
  EXPECT_TRUE(Contains(shown, "\x1b[K")) << shown;
  EXPECT_FALSE(Contains(shown, "%")) << shown;
  EXPECT_FALSE(Contains(shown, " left")) << shown;
}

// Mirrors that accept a connection and never answer do not hold the download up: it
// starts with the source that answered and ends long before their probes time out.
TEST(LmxqGetHabits, SilentMirrorsDoNotHoldTheDownloadUp) {
  TempDir www("www"), work("work");
  const std::string content = PatternBytes(0, 3 * 1024 * 1024);
  NginxServer nginx;
  Serve(nginx, www, content, {"127.0.0.1"});
  if (HasFatalFailure()) return;
  FaultServer faults;
  std::string error;
  ASSERT_TRUE(faults.Start(error)) << error;
  const std::string target = work.File("f.bin");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::RunProgram(
                {kTool, "-o", target, nginx.Url("/f.bin"), faults.Url("/silent?a=1"), faults.Url("/silent?b=2")},
                work.File("run.log"), 120000),
            0)
      << ReadFile(work.File("run.log"));
  // Each silent probe waits 30 s for its answer; one after the other they took 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
}

}  // namespace
