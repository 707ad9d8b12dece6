// The engine under server faults: resets, silence (16 s idle on the manual clock), a
// 200 to a range request, wrong lengths, early closes, surplus bytes, a redirect of a
// pinned source, the CDN switch (all failed, or too slow for 20 s) and the 10 s
// no-source rule.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "commonlib/util/FileUtils.h"
#include "downloader/FileVersions.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskMetaFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RangeFaultServer.h"

namespace {

using namespace enginetest;
using testsupport::Md5Of;
using testsupport::PatternBytes;
using testsupport::RangeFaultServer;
using testsupport::ReadFile;
namespace fs = std::filesystem;

class FaultsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string error;
    ASSERT_TRUE(faults.Start(error)) << error;
    target = dir.File("f.bin");
  }
  // Downloads `size` pattern bytes from the fault server's `query` and expects success.
  void ExpectDownloaded(const std::string& query, size_t size, const std::string& ips = "") {
    const std::string content = PatternBytes(0, size);
    Download(faults.Url("/f.bin?size=" + std::to_string(size) + query), ips, target, size, Md5Of(content));
    ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(outcome.ec, 0);
    EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  }
  bool TaskLogContains(const std::string& text) {
    for (const auto& l : uploader.records.empty() ? std::vector<std::string>{} : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const ProtoValue& v : uploader.records.back()["log"].at(1)["下载日志"].array()) out.push_back(v.string());
    return out;
  }

  RangeFaultServer faults;
  std::string target;
};

TEST_F(FaultsTest, ConnectionResetIsRetriedAndResumedWhereItStopped) {
  StartServiceTimer();
  ExpectDownloaded("&mode=reset&count=1&after=300000", 1000000);
  EXPECT_TRUE(TaskLogContains("第1次重试 et:5"));
  const auto requests = faults.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=0-999999");
  // The retry continues after the bytes the reset request delivered.
  EXPECT_NE(requests[1].range, "bytes=0-999999");
  EXPECT_EQ(requests[1].range.substr(requests[1].range.size() - 7), "-999999");
}

TEST_F(FaultsTest, SilentServerTimesOutAfterSixteenSecondsOfTheTestClock) {
  UseManualClock();
  const std::string content = PatternBytes(0, 500000);
  Download(faults.Url("/f.bin?size=500000&mode=silent&count=1"), "", target, 500000, Md5Of(content));
  ASSERT_TRUE(RunUntil([&] { return faults.Requests().size() == 1; }, 10000));
  Spin(100);  // the transfer's "added" notification starts the idle clock
  Pump(15000, true);
  EXPECT_FALSE(LogContains("重试...."));
  Pump(1001, true);  // 16 001 ms without data
  EXPECT_TRUE(LogContains("CHttpDownloadFile::Done() 重试.... type:3 code:3002"));
  Pump(600, true);  // the retry waits more than 500 ms
  ASSERT_TRUE(RunUntilEnded(20000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_TRUE(TaskLogContains("第1次重试 et:3 ec:3002"));
}

TEST_F(FaultsTest, WholeFileAnswerToARangeRequestEndsTheSource) {
  UseManualClock();
  Download(faults.Url("/f.bin?size=500000&mode=ignore-range"), "", target, 500000, Md5Of(PatternBytes(0, 500000)));
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(RunUntil([&] { return task->SourceCount() == 0; }, 10000)) << LogDump();
  EXPECT_TRUE(LogContains("不支持断点续传"));
  const std::string data = ReadFile(target + ".lmdt");
  EXPECT_EQ(data, std::string(500000, '\0'));  // nothing of the whole-file answer landed
  // Without any source and without a CDN the task ends after 10 s.
  Pump(1000, true);
  Pump(10000, true);
  EXPECT_FALSE(outcome.ended);
  Pump(1000, true);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.et, 3);
  EXPECT_EQ(outcome.ec, 809);
  EXPECT_TRUE(LogContains("下载任务，找不到任何源！！"));
  EXPECT_TRUE(TaskLogContains("失败,et:4,ec:2008"));
  EXPECT_FALSE(fs::exists(target));
}

// A file asked for without its size: the first request asks from byte 0 to the end and
// its answer names the size. An answer that cannot name it (the whole file, a range
// short of the total it names, no range at all) leaves nobody to ask: the task ends at once,
// not after ten seconds without a source, with nothing of the answer on disk.
TEST_F(FaultsTest, AnAnswerThatCannotNameTheSizeEndsTheTaskAtOnce) {
  UseManualClock();
  for (const char* query : {"mode=ignore-range", "mode=wrong-total", "mode=no-range-header"}) {
    SCOPED_TRACE(query);
    outcome = {};
    Download(faults.Url(std::string("/f.bin?size=500000&") + query), "", target, std::nullopt, "");
    ASSERT_TRUE(RunUntilEnded(10000)) << LogDump();
    EXPECT_EQ(outcome.et, 3);
    EXPECT_EQ(outcome.ec, 809);
    EXPECT_TRUE(LogContains("没有源可以得知文件大小"));
    EXPECT_EQ(ReadFile(target + ".lmdt"), "") << "nothing of the answer landed";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".lmdt.lmmt")) << "no record of a size nobody named";
  }
}

// A first answer that names a total of 1000 bytes and then sends on (without a length,
// or in chunks) writes nothing past the range it named: the data file is exactly the
// size, and the source that sent more than it announced is dropped, not retried, so no
// checksum of the named bytes can pass for a longer file.
TEST_F(FaultsTest, AFirstAnswerRunningPastItsTotalWritesNothingPastIt) {
  UseManualClock();
  for (const char* mode : {"extra", "extra-chunked"}) {
    SCOPED_TRACE(mode);
    outcome = {};
    const std::string path = dir.File(std::string(mode) + ".bin");
    const std::string query = std::string("/") + mode + ".bin?size=1000&extra=200000&mode=" + mode;
    Download(faults.Url(query), "", path, std::nullopt, Md5Of(PatternBytes(0, 1000)));
    CDownloadTask* task = queue().FindTaskByPath(path);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(RunUntil([&] { return outcome.ended || task->SourceCount() == 0; }, 10000)) << LogDump();
    ASSERT_FALSE(outcome.ended) << "et " << outcome.et << " ec " << outcome.ec;
    EXPECT_TRUE(LogContains("CHttpDownloadFile::Done() type:3 code:2011")) << LogDump();
    EXPECT_FALSE(LogContains("重试.... type:3 code:2011"));
    EXPECT_EQ(fs::file_size(path + ".lmdt"), 1000u);
    EXPECT_EQ(ReadFile(path + ".lmdt"), PatternBytes(0, 1000));
    queue().CancelDownloadFile("", path);
    EXPECT_FALSE(fs::exists(path));
  }
}

// The size named, the answer breaks off: the retry asks for the rest of the file as
// named, and the other sources share it.
TEST_F(FaultsTest, TheSizeNamedByABrokenAnswerHoldsForItsRetry) {
  StartServiceTimer();
  constexpr size_t kSize = 6000000;
  const std::string content = PatternBytes(0, kSize);
  Download(faults.Url("/f.bin?size=6000000&mode=reset&count=1&after=300000"), "127.0.0.2", target, std::nullopt,
           Md5Of(content));
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  EXPECT_EQ(outcome.md5, Md5Of(content));
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_EQ(outcome.total, kSize) << "progress told the size once it was known";
  const auto requests = faults.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().range, "bytes=0-");
}

TEST_F(FaultsTest, RangeAnswersThatAreNotTheAskedRangeAreRefusedBeforeAnyByteLands) {
  UseManualClock();
  struct Case {
    const char* mode;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"shifted", "Content-Range and body 4096 bytes before the asked range"},
      {"no-range-header", "206 without Content-Range, body from offset 0"},
      {"created-chunked", "201 with a chunked body"},
      {"wrong-total", "Content-Range total twice the task's size"},
      // libcurl decodes nothing: a compressed answer's bytes would land as file data.
      {"gzip", "206 with Content-Encoding gzip and no length"},
  };
  const uint64_t size = 3000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    outcome = {};
    const std::string path = dir.File(std::string(c.mode) + ".bin");
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside
    // operator+(const char*, std::string&&).
    std::string query = "/";
    query.append(c.mode).append("?size=").append(std::to_string(size)).append("&mode=").append(c.mode);
    const std::string url = faults.Url(query);
    Download(url, "", path, size, Md5Of(PatternBytes(0, size)));
    CDownloadTask* task = queue().FindTaskByPath(path);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(RunUntil([&] { return outcome.ended || task->SourceCount() == 0; }, 10000)) << LogDump();
    ASSERT_FALSE(outcome.ended) << "et " << outcome.et << " ec " << outcome.ec;
    // Blocks answered rightly (a shifted answer at offset 0 is not shifted) may be
    // there; any other byte is still a zero.
    const std::string data = ReadFile(path + ".lmdt");
    const std::string content = PatternBytes(0, size);
    ASSERT_EQ(data.size(), size);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) wrong += data[i] != 0 && data[i] != content[i];
    EXPECT_EQ(wrong, 0u);
    queue().CancelDownloadFile("", path);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(LogCount("不支持断点续传"), static_cast<int>(cases.size()));
  EXPECT_TRUE(LogContains("CCurlHttp 范围请求的应答不符"));
}

// A file republished at the same size while it downloads is never delivered as a mix of
// both versions by its server: every range after the server's first answer asks If-Range
// with that answer's validator, a source that answers for another version fails, and
// once no source is left the download starts over on the new one. Each address of a
// server is a server of its own (copies on several servers name different versions), so
// a server whose addresses first answer for different versions is held to the digest:
// the one the engine reports names the bytes it delivered, and the caller's MD5 finds a
// mix.
TEST_F(FaultsTest, AFileRepublishedWhileItDownloadsIsNeverMixed) {
  StartServiceTimer();
  const size_t size = 3000000;
  std::string republished = PatternBytes(0, size);
  for (char& b : republished) b = static_cast<char>(b ^ 0x5a);
  struct Case {
    const char* name;
    const char* query;
    const char* ips;
    const char* ifRange;  // what the If-Range of every range after the first names
    bool startsOver;
  };
  const std::vector<Case> cases = {
      {"ETag, If-Range answered with the whole new file", "&republish=1", "", "\"v0\"", true},
      {"Last-Modified only", "&republish=1&validator=last-modified", "", "Tue, 01 Dec 2026 10:00:00 GMT", true},
      {"a range of the new version despite If-Range", "&republish=1&if-range=ignore", "", "\"v0\"", true},
      {"three addresses of the server", "&republish=2", "127.0.0.2;127.0.0.3", nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    const std::string path = dir.File("v" + std::to_string(++n) + ".bin");
    const size_t before = faults.Requests().size();
    Download(faults.Url("/f.bin?size=3000000&case=" + std::to_string(n) + c.query), c.ips, path, size,
             Md5Of(republished));
    ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(outcome.ec, 0);
    const std::string data = ReadFile(path);
    EXPECT_EQ(outcome.md5, Md5Of(data));
    if (c.startsOver) {
      EXPECT_TRUE(data == republished) << "a mix of versions";
      EXPECT_EQ(outcome.md5, Md5Of(republished));
      EXPECT_TRUE(TaskLogContains("文件在服务器上已更新，重新下载")) << LogDump();
      const auto requests = faults.Requests();
      ASSERT_GT(requests.size(), before + 1);
      EXPECT_EQ(requests[before].ifRange, "-");
      EXPECT_EQ(requests[before + 1].ifRange, c.ifRange);
    }
  }
}

// The record keeps the version its bytes are of: a resumed range asks If-Range with it,
// so a file republished between two runs begins again instead of being completed with
// the new version's bytes — also by the pinned addresses, which the record names no
// version for and which would take whatever they serve now.
TEST_F(FaultsTest, AResumeAsksForTheVersionOnDisk) {
  StartServiceTimer();
  const size_t size = 3000000;
  const std::string original = PatternBytes(0, size);
  std::string republished = original;
  for (char& b : republished) b = static_cast<char>(b ^ 0x5a);
  struct Case {
    const char* name;
    const char* query;
    const char* ips;
    bool resumes;
  };
  const std::vector<Case> cases = {
      {"still the version on disk", "&republish=1000", "", true},
      {"republished between the runs", "&republish=0", "", false},
      {"republished between the runs, with pinned addresses", "&republish=0", "127.0.0.2;127.0.0.3", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    const std::string path = dir.File("r" + std::to_string(++n) + ".bin");
    const std::string url = faults.Url("/f.bin?size=3000000&resume=" + std::to_string(n) + c.query);
    // The first run's bytes: the original outside the gap [0, 999999].
    std::string partial = original;
    std::fill(partial.begin(), partial.begin() + 1000000, '\0');
    testsupport::WriteFile(path + ".lmdt", partial);
    TaskRecordFields fields;
    ASSERT_TRUE(GetFileModifiedTime(path + ".lmdt", fields.fileTime));
    fields.size = size;
    fields.key = c.resumes ? Md5Of(original) : Md5Of(republished);
    AddRange(fields.gaps, 0, 999999);
    fields.validators[CFileVersions::KeyOf(url)] = "\"v0\"";
    CTaskMetaFile meta;
    meta.LoadFile(path + ".lmdt.lmmt");
    meta.content() = MakeTaskRecord(fields, TaskDownloadLog(nullptr));
    ASSERT_TRUE(meta.Save());
    const size_t before = faults.Requests().size();
    Download(url, c.ips, path, size, fields.key);
    ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_TRUE(ReadFile(path) == (c.resumes ? original : republished)) << "a mix of versions";
    EXPECT_EQ(outcome.Told("changed since the partial download was saved"), !c.resumes);
    EXPECT_EQ(TaskLogContains("文件在服务器上已更新，重新下载"), !c.resumes);
    const auto requests = faults.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].range, "bytes=0-999999") << LogDump();
    EXPECT_EQ(requests[before].ifRange, "\"v0\"");
  }
}

// A file that changes again after the download began again on its new version ends the
// task: the engine does not chase a file that never holds still.
TEST_F(FaultsTest, AFileThatKeepsChangingEndsTheTask) {
  StartServiceTimer();
  Download(faults.Url("/f.bin?size=3000000&republish-every=1"), "", target, 3000000, "");
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 3);
  EXPECT_EQ(outcome.ec, 9);
  EXPECT_EQ(LogCount("文件在服务器上已更新，重新下载"), 1);
  EXPECT_TRUE(TaskLogContains("ec:2010"));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FaultsTest, WrongContentLengthFailsTheSource) {
  UseManualClock();
  Download(faults.Url("/f.bin?size=500000&mode=wrong-length"), "", target, 500000, "");
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(RunUntil([&] { return task->SourceCount() == 0; }, 10000)) << LogDump();
  EXPECT_TRUE(LogContains("长度不一致 预期值:500000 实际值:501000"));
  EXPECT_TRUE(LogContains("CHttpDownloadFile::Done() type:3 code:2009"));
}

TEST_F(FaultsTest, EarlyCloseWithoutLengthIsNotACompleteBlock) {
  StartServiceTimer();
  // The first request ends "successfully" after 1000 bytes; the pinned source that
  // takes the block over delivers it whole.
  ExpectDownloaded("&mode=close-early&count=1&after=1000", 1000000, "127.0.0.2");
  EXPECT_TRUE(LogContains("块数据不完整"));
  EXPECT_TRUE(TaskLogContains(",et:3,ec:2009"));
}

TEST_F(FaultsTest, SurplusBytesNeverLeaveTheBlock) {
  StartServiceTimer();
  // The first answer carries 1000 bytes more than it names: they never land, and the
  // source that sent them is dropped (not retried); another one fetches the block.
  ExpectDownloaded("&mode=extra&count=1", 1000000, "127.0.0.2;127.0.0.3");
  EXPECT_TRUE(LogContains("应答超出其Content-Range"));
  EXPECT_TRUE(TaskLogContains(",et:3,ec:2011"));
}

TEST_F(FaultsTest, RedirectOfAPinnedSourceRetriesTheTargetWithoutPin) {
  testsupport::TempDir www("www");
  const std::string content = PatternBytes(0, 3000000);
  www.Write("f.bin", content);
  testsupport::NginxServer nginx;
  nginx.options.root = www.Path();
  nginx.options.addresses = {"127.0.0.1", "127.0.0.2"};
  const uint16_t port = testsupport::FindFreePort({"127.0.0.1", "127.0.0.2"});
  nginx.options.port = port;
  const std::string targetUrl = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
  nginx.options.redirects["/r.bin"] = targetUrl;
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  StartServiceTimer();
  Download(nginx.Url("/r.bin"), "127.0.0.2", target, content.size(), Md5Of(content));
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_TRUE(TaskLogContains("源127.0.0.2重定向到:" + targetUrl));
  EXPECT_TRUE(TaskLogContains("第1次重试 et:3 ec:3003"));
  EXPECT_TRUE(LogContains("重定向中..."));
}

TEST_F(FaultsTest, AllSourcesFailingSwitchesToTheCdnOnce) {
  testsupport::TempDir www("www");
  const std::string content = PatternBytes(0, 3000000);
  www.Write("f.bin", content);
  testsupport::NginxServer nginx;
  nginx.options.root = www.Path();
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  StartServiceTimer();
  // Nothing listens on 127.0.0.5 and 127.0.0.6 at nginx's port.
  const std::string url = "http://127.0.0.5:" + std::to_string(nginx.Port()) + "/f.bin";
  Download(url, "127.0.0.6", target, content.size(), Md5Of(content), "127.0.0.1", 0);
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  EXPECT_EQ(LogCount("下载源全部失败，切换为第三方cdn下载源：127.0.0.1"), 1);
  ASSERT_FALSE(uploader.records.empty());
  EXPECT_EQ(uploader.records.back()["is_cdn"].integer(), 1);
  EXPECT_TRUE(TaskLogContains("第2次重试"));
  Spin(200);
  for (const auto& r : nginx.Requests()) EXPECT_EQ(r.uri, "/f.bin");
  EXPECT_FALSE(nginx.Requests().empty());
}

// A source dropped because its server republished the file is a failure like any other:
// with no normal source left the CDN joins. The download begins again on the new
// version first, so that the CDN never adds its bytes to the old version's.
TEST_F(FaultsTest, ARepublishThatLeavesNoSourceAddsTheCdnAndBeginsAgain) {
  StartServiceTimer();
  const size_t size = 3000000;
  std::string republished = PatternBytes(0, size);
  for (char& b : republished) b = static_cast<char>(b ^ 0x5a);
  // The CDN is the same server under another address.
  Download(faults.Url("/f.bin?size=3000000&republish=1&case=cdn"), "", target, size, Md5Of(republished), "127.0.0.4",
           0);
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(outcome.ec, 0);
  EXPECT_TRUE(ReadFile(target) == republished) << "a mix of versions";
  EXPECT_EQ(LogCount("下载源全部失败，切换为第三方cdn下载源：127.0.0.4"), 1) << LogDump();
  EXPECT_TRUE(TaskLogContains("文件在服务器上已更新，重新下载"));
  EXPECT_TRUE(TaskLogContains("ec:2010"));
}

// Every byte that is not a letter or a digit as %XX: a URL inside a query parameter.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

constexpr const char* kCustomHeaders =
    R"({"transfer":{"headers":["Authorization: Bearer s3cret","Cookie: k=v","X-Token: t0ken"]}})";

// The custom headers (lmxq-get -H) go to the origin they were named for and to no
// other: not to a redirect's target on another host, whether the source follows it
// on the same request or asks it later, pinned or not; a redirect within the origin
// keeps them.
TEST_F(FaultsTest, CustomHeadersGoOnlyToTheOriginTheyWereNamedFor) {
  StartServiceTimer();
  struct Case {
    const char* name;
    const char* targetAddress;  // where the redirect leads
    const char* ips;
    bool targetGetsThem;
  };
  const std::vector<Case> cases = {
      {"a redirect to another host", "127.0.0.2", "", false},
      {"a pinned address redirected to another host", "127.0.0.2", "127.0.0.3", false},
      {"a redirect within the origin", "127.0.0.1", "", true},
  };
  const size_t size = 3000000;
  const std::string content = PatternBytes(0, size);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = {};
    const std::string tag = std::to_string(++n);
    const std::string to = faults.Url("/f.bin?size=3000000&h=" + tag, c.targetAddress);
    const std::string path = dir.File("h" + tag + ".bin");
    Download(faults.Url("/r.bin?mode=redirect&h=" + tag + "&to=" + Escaped(to)), c.ips, path, size, Md5Of(content), "",
             0, kCustomHeaders);
    ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
    EXPECT_EQ(outcome.et, 0);
    EXPECT_EQ(Md5Of(ReadFile(path)), Md5Of(content));
    int named = 0;
    int target = 0;
    for (auto& r : faults.RequestHeaders()) {
      if (r.target.find("h=" + tag) == std::string::npos) continue;
      const bool atTarget = r.target.rfind("/f.bin", 0) == 0;
      const bool sent = r.headers.count("authorization") + r.headers.count("cookie") + r.headers.count("x-token") != 0;
      SCOPED_TRACE(r.serverAddress + " " + r.target);
      if (atTarget) {
        ++target;
        EXPECT_EQ(sent, c.targetGetsThem);
      } else {
        ++named;
        EXPECT_EQ(r.headers["authorization"], "Bearer s3cret");
        EXPECT_EQ(r.headers["x-token"], "t0ken");
      }
    }
    EXPECT_GT(named, 0);
    EXPECT_GT(target, 0);
  }
}

// The CDN's URL is the task's URL with the host part changed: the same text in the path
// stays, and neither the URL's user name and password nor the custom headers go to it.
TEST_F(FaultsTest, TheCdnGetsTheUrlsPathButNoCredentials) {
  StartServiceTimer();
  const std::string content = PatternBytes(0, 500000);
  const std::string pathAndQuery = "/mirror/127.0.0.5/f.bin?size=500000&mode=forbidden&at=127.0.0.5";
  const std::string url = "http://user:secret@127.0.0.5:" + std::to_string(faults.Port()) + pathAndQuery;
  // No Authorization among them: libcurl would send it instead of the URL's password.
  Download(url, "", target, content.size(), Md5Of(content), "127.0.0.1", 0,
           R"({"transfer":{"headers":["Cookie: k=v","X-Token: t0ken"]}})");
  ASSERT_TRUE(RunUntilEnded(60000)) << LogDump();
  EXPECT_EQ(outcome.et, 0);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
  int origin = 0;
  int cdn = 0;
  for (auto& r : faults.RequestHeaders()) {
    SCOPED_TRACE(r.serverAddress + " " + r.target);
    EXPECT_EQ(r.target, pathAndQuery);
    if (r.serverAddress == "127.0.0.5") {
      ++origin;
      EXPECT_EQ(r.headers["authorization"], "Basic dXNlcjpzZWNyZXQ=");
      EXPECT_EQ(r.headers["x-token"], "t0ken");
    } else {
      ++cdn;
      EXPECT_EQ(r.serverAddress, "127.0.0.1");
      EXPECT_EQ(r.headers.count("authorization"), 0u);
      EXPECT_EQ(r.headers.count("x-token"), 0u);
      EXPECT_EQ(r.headers.count("cookie"), 0u);
    }
  }
  EXPECT_GT(origin, 0);
  EXPECT_GT(cdn, 0);
}

TEST_F(FaultsTest, AllSourcesFailingWithoutCdnEndsWith809) {
  UseManualClock();
  // The fault server listens on every loopback address: use a port nobody listens on.
  const uint16_t deadPort = testsupport::FindFreePort({"127.0.0.5", "127.0.0.6"});
  const std::string url = "http://127.0.0.5:" + std::to_string(deadPort) + "/f.bin";
  Download(url, "127.0.0.6", target, 500000, "");
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  for (int i = 0; i < 12 && task->SourceCount() > 0; ++i) {
    Spin(100);
    Pump(600, false);
  }
  ASSERT_EQ(task->SourceCount(), 0u) << LogDump();
  Pump(0, true);  // the first tick without a source starts the 10 s
  Pump(10000, true);
  EXPECT_FALSE(outcome.ended);
  Pump(1, true);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.et, 3);
  EXPECT_EQ(outcome.ec, 809);
}

TEST_F(FaultsTest, TooSlowForTwentySecondsAddsTheCdnSourceOnce) {
  UseManualClock();
  const std::string content = PatternBytes(0, 3000000);
  // The normal source stays silent (no speed at all); the CDN is the same server under
  // another address.
  Download(faults.Url("/f.bin?size=3000000&mode=silent&count=1"), "", target, content.size(), Md5Of(content),
           "127.0.0.4", 1000);
  CDownloadTask* task = queue().FindTaskByPath(target);
  ASSERT_NE(task, nullptr);
  // No idle checks yet: the silent request keeps its block while the seconds pass.
  for (int i = 0; i < 20; ++i) Pump(1000, true, false);
  EXPECT_FALSE(task->IsCdnSwitched());
  EXPECT_EQ(task->SourceCount(), 1u);
  Pump(1000, true, false);  // 21 s: more than 20 s since the start
  EXPECT_TRUE(task->IsCdnSwitched());
  EXPECT_EQ(task->SourceCount(), 2u);
  EXPECT_EQ(LogCount("低于阈值"), 1);
  // Now the silent request times out and is retried; the CDN is never added twice. Each
  // second of the test clock waits for the transfers in real time (up to half a second,
  // less once the task ends): a loaded machine may take that long to move the bytes.
  for (int i = 0; i < 40 && !outcome.ended; ++i) {
    Pump(1000, true);
    RunUntilEnded(500);
  }
  ASSERT_TRUE(outcome.ended) << LogDump();
  EXPECT_EQ(LogCount("低于阈值"), 1);
  EXPECT_EQ(Md5Of(ReadFile(target)), Md5Of(content));
}

}  // namespace
