// The command's fallback ladder against real servers on loopback: nginx on several
// addresses, dnsmasq as the public resolver, the fault server echoing a form. The
// 500 ms service tick and the retry marks are driven by the test on a manual clock.
#include "commonlib/http/HttpCommand.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "commonlib/base/TickCount.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/TraceLogger.h"
#include "commonlib/net/DnsResolver.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempDir.h"

using testsupport::DnsmasqServer;
using testsupport::NginxServer;
using testsupport::ScopedSettings;
using testsupport::SilentUdpServer;
using testsupport::TempDir;

namespace {

struct Completion {
  void* context;
  std::string body;
  int et;
  int ec;
};
// Filled by the free function OnComplete and shared by the tests, so SetUp clears it. Tests that
// count completions rely on it starting empty.
std::vector<Completion> g_completions;

void OnComplete(void* context, const std::string& body, int et, int ec) {
  g_completions.push_back({context, body, et, ec});
}

// The flag has to be exactly "1"; an unset variable or another value counts as being outside the
// namespace.
bool InTestNamespace() {
  const char* flag = getenv("LMXQ_IN_NETNS");
  return flag != nullptr && std::string(flag) == "1";
}

class HttpCommandTest : public testing::Test {
 protected:
  // The observer comes first so that lines logged while the layers start are caught too. The
  // main-thread tasks are up before the HTTP layer, and from here on the clock moves only when
  // Drive advances it.
  void SetUp() override {
    g_completions.clear();
    TraceLogger::Instance().SetObserver([this](const std::string& line) { lines.push_back(line); });
    InitMainThreadTasks();
    InitHttpLayer();
    platform::UseManualTicks(100000);
  }
  // The layers go down in the reverse order of SetUp. The observer is removed last, which still
  // catches lines from the shutdown, but it must be gone before the fixture, since it holds this.
  void TearDown() override {
    platform::UseRealTicks();
    ShutdownHttpLayer();
    ShutdownMainThreadTasks();
    TraceLogger::Instance().SetObserver({});
  }
  // Pumps the main loop; between short rounds the service tick runs with the clock
  // 500 ms further, as the application's timer would.
  bool Drive(const std::function<bool()>& done, int rounds = 400) {
    // A round takes up to 20 ms of real time but 500 ms on the manual clock, so 400 rounds are
    // about 8 real seconds and 200 clock seconds. A retry mark must be older than 500 ms: one set
    // during a round is exactly 500 ms old at the next tick and starts at the one after.
    for (int i = 0; i < rounds; ++i) {
      if (platform::RunMessageLoopUntil(done, 20)) return true;
      platform::AdvanceTicks(500);
      if (CommandHttpMgr()) CommandHttpMgr()->RetryTick();
    }
    // Asked once more because the last tick may have brought the condition about after the loop's
    // own check.
    return done();
  }
  bool Completed() const { return !g_completions.empty(); }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  int CountLines(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
  }
  bool Logged(const std::string& text) const { return CountLines(text) > 0; }

  std::vector<std::string> lines;
};

TEST_F(HttpCommandTest, ImmediateSuccessDeliversTheBody) {
  TempDir dir("cmd");
  dir.Write("lminstall.txt", "[Install]\nversion=1\n");
  NginxServer nginx;
  nginx.options.root = dir.Path();
  std::string error;
  ASSERT_TRUE(nginx.Start(error)) << error;
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(nginx.Url("/lminstall.txt"), OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  // Three more rounds with a predicate that stays false move the clock 1500 ms on, enough for an
  // unwanted retry to run and complete a second time.
  Drive([] { return false; }, 3);
  ASSERT_EQ(g_completions.size(), 1u);
  EXPECT_EQ(g_completions[0].body, "[Install]\nversion=1\n");
  EXPECT_EQ(g_completions[0].et, 0);
  EXPECT_EQ(g_completions[0].ec, 0);
  EXPECT_EQ(g_completions[0].context, &context);
  EXPECT_EQ(CountLines("[ERRO]"), 0);
}

// An answer is read into memory only up to 1 MiB; a longer one, announced or not, fails.
TEST_F(HttpCommandTest, BodyPastOneMebibyteFailsTheUrl) {
  testsupport::FaultServer faults;
  std::string error;
  ASSERT_TRUE(faults.Start(error)) << error;
  const uint32_t limit = CHttpCommand::kMaxBodyBytes;
  // The last answer announces no length and breaks off after 3000000 bytes, well past the limit of
  // 1048576, so it can be caught only by counting what has arrived.
  const struct {
    const char* name;
    std::string path;
    size_t body;  // delivered bytes, or 0 when the URL fails
  } cases[] = {
      {"exactly the limit", "/ok?size=" + std::to_string(limit), limit},
      {"one byte more", "/ok?size=" + std::to_string(limit + 1), 0},
      {"no length, far more", "/close-early?size=50000000&after=3000000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, because Completed would otherwise be true at once from the case
    // before.
    g_completions.clear();
    CHttpCommand command;
    ASSERT_TRUE(command.Get(faults.Url(c.path), OnComplete, nullptr));
    ASSERT_TRUE(Drive([&] { return Completed(); }));
    ASSERT_EQ(g_completions.size(), 1u);
    EXPECT_EQ(g_completions[0].body.size(), c.body);
    // The expected size also picks the expected pair: a nonzero size means 0/0, while zero means
    // class 1, the system errors, with EFBIG.
    EXPECT_EQ(g_completions[0].et, c.body != 0 ? 0 : 1);
    EXPECT_EQ(g_completions[0].ec, c.body != 0 ? 0 : EFBIG);
  }
}

TEST_F(HttpCommandTest, DottedAddressWithNothingListeningEndsAfterThreeAttempts) {
  // The port was just found free, so connecting to it is refused at once instead of running into a
  // time-out.
  uint16_t port = testsupport::FindFreePort({"127.0.0.1"});
  CHttpCommand command;
  int context = 0;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/lminstall.txt";
  ASSERT_TRUE(command.Get(url, OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  Drive([] { return false; }, 3);
  ASSERT_EQ(g_completions.size(), 1u);
  // Class 5 carries a libcurl code, and 7 is its failure to connect.
  EXPECT_EQ(g_completions[0].et, 5);
  EXPECT_EQ(g_completions[0].ec, 7);
  // Three attempts leave two retry lines and one final line. The next check does not match the
  // retry lines, because they have the retry word between "Done()" and "type:". A dotted address
  // has no name to look up, so the DNS step must not appear.
  EXPECT_EQ(CountLines("CHttpCommand::Done() 重试.... type:5 code:7  url:" + url + " "), 2);
  EXPECT_EQ(CountLines("CHttpCommand::Done() type:5 code:7  url:" + url), 1);  // the final line
  EXPECT_FALSE(Logged("开始重试DNS解析"));
}

TEST_F(HttpCommandTest, GetOnABusyCommandChangesNothing) {
  uint16_t port = testsupport::FindFreePort({"127.0.0.1"});
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get("http://127.0.0.1:" + std::to_string(port) + "/a", OnComplete, &context));
  // The first request is still running here, so the second is refused, and its URL must not turn
  // up in a single log line.
  EXPECT_FALSE(command.Get("http://127.0.0.1:" + std::to_string(port) + "/b", OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  EXPECT_EQ(CountLines("/b"), 0);
  // The command has completed by now, so this refusal is due to the empty URL and not to a running
  // request.
  EXPECT_FALSE(command.Get("", OnComplete, &context));  // no URL left to try
}

// A named host served by nginx on 127.0.0.1-3; the system's view of the name (the
// resolve setting) says 127.0.0.1, the public resolver (dnsmasq) says 127.0.0.2 and
// 127.0.0.3.
class HttpCommandLadder : public HttpCommandTest {
 protected:
  void SetUp() override {
    HttpCommandTest::SetUp();
    // No file is written to this directory, so nginx answers /lminstall.txt with 404. That answer
    // is what sends the command on to the DNS step in these tests.
    nginx.options.root = dir.Path();
    nginx.options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    std::string error;
    ASSERT_TRUE(nginx.Start(error)) << error;
    dnsmasq.AddRecord("update.lmxq.test", "127.0.0.2");
    dnsmasq.AddRecord("update.lmxq.test", "127.0.0.3");
    dnsmasq.AddRecord("short.lmxq.test", "1.2.3.4");
    ASSERT_TRUE(dnsmasq.Start(error)) << error;
    // The port is known only once nginx has started, so the URL is built after that.
    url = "http://update.lmxq.test:" + std::to_string(nginx.Port()) + "/lminstall.txt";
  }
  std::string Overlay(const std::string& resolvers, const std::string& host = "update.lmxq.test") {
    return "[network]\npublic_resolvers = " + resolvers + "\nresolve = " + host + ":" + std::to_string(nginx.Port()) +
           ":127.0.0.1\n";
  }

  // Declared before nginx and so destroyed after it: the served directory outlasts the server.
  TempDir dir{"ladder"};
  NginxServer nginx;
  DnsmasqServer dnsmasq;
  std::string url;
};

TEST_F(HttpCommandLadder, NotFoundTriesEachResolvedAddressOnce) {
  ScopedSettings settings(Overlay(dnsmasq.Server()));
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(url, OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  Drive([] { return false; }, 3);
  ASSERT_EQ(g_completions.size(), 1u);
  EXPECT_EQ(g_completions[0].et, 4);
  EXPECT_EQ(g_completions[0].ec, 404);
  // One request goes to the system's address and one to each of the two resolved addresses. All
  // three must be recorded before they are counted by address.
  ASSERT_TRUE(nginx.WaitForRequests(3));
  EXPECT_EQ(nginx.CountRequests("127.0.0.1"), 1);
  EXPECT_EQ(nginx.CountRequests("127.0.0.2"), 1);
  EXPECT_EQ(nginx.CountRequests("127.0.0.3"), 1);
  // The answer was a status, not a failed connection: the lines say so beside the ladder's words.
  EXPECT_TRUE(Logged("CHttpDownloadFileFile::Done() 开始重试DNS解析.... type:4 code:404  url:" + url +
                     " （服务器已应答，HTTP状态 404，非连接失败）"));
  EXPECT_TRUE(Logged("cmd_dns_result_callback 解析成功 code:0, domain:update.lmxq.test, ip_list:"));
  EXPECT_TRUE(Logged("CHttpCommand setip " + url + " 127.0.0.2"));
  EXPECT_TRUE(Logged("CHttpCommand setip " + url + " 127.0.0.3"));
  EXPECT_EQ(CountLines("CHttpCommand::Done() 重试...."), 0);  // an HTTP error is not repeated
}

TEST_F(HttpCommandLadder, StopDuringTheLookupCompletesNothing) {
  SilentUdpServer silent;
  // With the silent resolver first, the lookup is still unanswered when Stop is called.
  ScopedSettings settings(Overlay(silent.Server() + ";" + dnsmasq.Server()));
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(url, OnComplete, &context));
  // A query at the silent resolver shows that the first attempt has already failed and the lookup
  // is under way.
  ASSERT_TRUE(Drive([&] { return silent.ReceivedCount() > 0; }));
  command.Stop();
  platform::RunMessageLoopUntil([] { return false; }, 2000);  // past the silent resolver's wait
  EXPECT_TRUE(g_completions.empty());
  // Not even the callback's log line may appear, since the stop ended the lookup before it had a
  // result to post.
  EXPECT_FALSE(Logged("cmd_dns_result_callback"));
  ASSERT_TRUE(nginx.WaitForRequests(1));
  EXPECT_EQ(nginx.CountRequests("127.0.0.2") + nginx.CountRequests("127.0.0.3"), 0);
}

TEST_F(HttpCommandLadder, LateLookupResultForAStoppedCommandIsOnlyLogged) {
  SilentUdpServer silent;
  ScopedSettings settings(Overlay(silent.Server() + ";" + dnsmasq.Server()));
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(url, OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return silent.ReceivedCount() > 0; }));
  // without pumping: the lookup moves on to dnsmasq and posts its result
  std::this_thread::sleep_for(std::chrono::milliseconds(DnsResolver::kServerWaitMs + 700));
  // The result is already queued but the main loop has not run it, so Stop comes too late to hold
  // it back. The callback then has to find out for itself that its command is gone.
  command.Stop();
  platform::RunMessageLoopUntil([] { return false; }, 300);
  EXPECT_TRUE(g_completions.empty());
  char id[32];
  // The log shows the low 32 bits of the command's address, so the test cuts the pointer the same
  // way: 0x7ffd12345678 becomes 0x12345678.
  snprintf(id, sizeof(id), "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&command)));
  EXPECT_TRUE(Logged(std::string("DNS回调失效 找不到相关任务 id:") + id + " update.lmxq.test")) << id;
  EXPECT_EQ(nginx.CountRequests("127.0.0.2") + nginx.CountRequests("127.0.0.3"), 0);
}

TEST_F(HttpCommandLadder, NoResolverAnsweringCompletesWithTheLastPair) {
  SilentUdpServer silent;
  ScopedSettings settings(Overlay(silent.Server()));
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(url, OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  // The failed lookup yields no further address, so the pair from the first attempt, 4/404, is
  // what the caller receives, not an error of the lookup.
  EXPECT_EQ(g_completions[0].et, 4);
  EXPECT_EQ(g_completions[0].ec, 404);
  EXPECT_EQ(g_completions[0].body, "");
  EXPECT_TRUE(Logged("cmd_dns_result_callback 失败 code:-1, domain:update.lmxq.test ,id:0x"));
  EXPECT_TRUE(Logged("CHttpCommand::OnDNSResult() 解析DNS失败 type:4 code:404  url:"));
}

TEST_F(HttpCommandLadder, ShortResolvedAddressIsKept) {
  // the pinned attempt goes to 1.2.3.4, which only a loopback-only namespace keeps local
  if (!InTestNamespace()) GTEST_SKIP() << "needs the loopback-only namespace";
  ScopedSettings settings(Overlay(dnsmasq.Server(), "short.lmxq.test"));
  std::string shortUrl = "http://short.lmxq.test:" + std::to_string(nginx.Port()) + "/lminstall.txt";
  CHttpCommand command;
  int context = 0;
  ASSERT_TRUE(command.Get(shortUrl, OnComplete, &context));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  // Seven characters are the shortest an IPv4 address in dotted form can be, so a length check on
  // the result must still let this one through.
  EXPECT_TRUE(Logged("CHttpCommand setip " + shortUrl + " 1.2.3.4"));
  EXPECT_FALSE(Logged("解析DNS失败"));
  EXPECT_EQ(g_completions[0].et, 5);  // no route out of the namespace
}

TEST_F(HttpCommandLadder, PostedFormSurvivesEveryAttempt) {
  testsupport::FaultServer echo;
  std::string error;
  ASSERT_TRUE(echo.Start(error, "127.0.0.4")) << error;
  DnsmasqServer resolver;
  resolver.AddRecord("upload.lmxq.test", "127.0.0.4");
  ASSERT_TRUE(resolver.Start(error)) << error;
  // the system's view of the name points where nothing listens
  ScopedSettings settings("[network]\npublic_resolvers = " + resolver.Server() +
                          "\nresolve = upload.lmxq.test:" + std::to_string(echo.Port()) + ":127.0.0.5\n");
  CHttpCommand command;
  // The fields are set once, before the first attempt, and the command has to send them again with
  // the later ones.
  command.SetFormFields({{"sign", "0123456789abcdef0123456789abcdef"}, {"data", "[ {} ]"}});
  ASSERT_TRUE(command.Post("http://upload.lmxq.test:" + std::to_string(echo.Port()) + "/echo", "", OnComplete));
  ASSERT_TRUE(Drive([&] { return Completed(); }));
  ASSERT_EQ(g_completions.size(), 1u);
  EXPECT_EQ(g_completions[0].et, 0);
  // Post was called without a context, and the callback then gets null.
  EXPECT_EQ(g_completions[0].context, nullptr);
  const std::string& body = g_completions[0].body;
  size_t sign = body.find("name=\"sign\"");
  size_t data = body.find("name=\"data\"");
  ASSERT_NE(sign, std::string::npos) << body;
  ASSERT_NE(data, std::string::npos) << body;
  EXPECT_LT(sign, data);
  EXPECT_NE(body.find("0123456789abcdef0123456789abcdef"), std::string::npos);
  // A refused connection is repeated twice at the same address before the lookup, unlike the 404
  // above, which is not repeated.
  EXPECT_EQ(CountLines("CHttpCommand::Done() 重试.... type:5 code:7"), 2);
}

}  // namespace
