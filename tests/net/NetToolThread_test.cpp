// The network tools thread end to end: real lookups against dnsmasq, ping and
// traceroute of loopback, results on the main thread in the order added, stop.
#include "commonlib/net/NetToolThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/ScopedSettings.h"

using testsupport::DnsmasqServer;
using testsupport::ScopedSettings;
using testsupport::SilentUdpServer;

namespace {

// Drives the network tools worker through its public calls and checks what reaches the callback.
// Each Add call passes a context pointer and Collect, which appends to g_results; results come on
// the main thread, so a test must run the message loop through WaitForResults before it reads
// them. The vector has no lock and relies on callbacks and checks sharing that thread. The fixture
// empties it and starts a DNS server with two known names, and afterwards ends the worker before
// the main-thread tasks.
struct Result {
  int code;
  void* context;
  std::string host;
  std::string text;
  // Worked out inside the callback, the only place where the delivering thread can be seen.
  bool onMainThread;
};

std::vector<Result> g_results;
std::thread::id g_mainThread;

void Collect(int code, void* context, const std::string& host, const std::string& text) {
  g_results.push_back({code, context, host, text, std::this_thread::get_id() == g_mainThread});
}

class NetToolThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The vector outlives a single test, and leftovers would count towards the next
    // WaitForResults.
    g_results.clear();
    g_mainThread = std::this_thread::get_id();
    InitMainThreadTasks();
    dnsmasq.AddRecord("a.lmxq.test", "1.2.3.4");
    dnsmasq.AddRecord("b.lmxq.test", "127.0.0.9");
    std::string error;
    ASSERT_TRUE(dnsmasq.Start(error)) << error;
  }
  void TearDown() override {
    // The tools object is a singleton that outlives the fixture, so its worker must end before the
    // task queue it delivers through is shut down. After the refusal test there is no worker at
    // all here.
    CNetToolThread::Instance().DestroyThread(100);
    ShutdownMainThreadTasks();
  }
  bool WaitForResults(size_t n, unsigned ms = 20000) {
    // Surplus results also end the wait, so a test that needs an exact number checks the size
    // itself. False means the time ran out.
    return platform::RunMessageLoopUntil([&] { return g_results.size() >= n; }, ms);
  }

  DnsmasqServer dnsmasq;
  // Only the address matters: it is handed through the worker and compared in the callback's
  // record.
  int context = 0;
};

TEST_F(NetToolThreadTest, ShortHostsAndNullContextsAreRefused) {
  CNetToolThread& tools = CNetToolThread::Instance();
  EXPECT_FALSE(tools.AddPing("ab", &context, Collect));
  EXPECT_FALSE(tools.AddTraceRoot("", &context, Collect));
  EXPECT_FALSE(tools.AddNSLookUp(&context, "ab", dnsmasq.Server(), Collect));
  EXPECT_FALSE(tools.AddNSLookUp(nullptr, "a.lmxq.test", dnsmasq.Server(), Collect));
  EXPECT_FALSE(tools.AddNSLookUp(nullptr, "a.lmxq.test", Collect));
  // A refused task leaves no trace: nothing is queued and no worker is started.
  EXPECT_EQ(tools.QueuedCount(), 0u);
  EXPECT_FALSE(tools.HasThread());
}

TEST_F(NetToolThreadTest, LookupsAnswerInTheOrderAddedOnTheMainThread) {
  CNetToolThread& tools = CNetToolThread::Instance();
  ASSERT_TRUE(tools.AddNSLookUp(&context, "a.lmxq.test", dnsmasq.Server(), Collect));
  // A name without a record still takes its place in the order, with code -1 and an empty text.
  ASSERT_TRUE(tools.AddNSLookUp(&context, "nothing.lmxq.test", dnsmasq.Server(), Collect));
  // Servers are separated by semicolons; the unusable first entry is passed over and the second
  // one answers.
  ASSERT_TRUE(tools.AddNSLookUp(&context, "b.lmxq.test", "not-a-server;" + dnsmasq.Server(), Collect));
  ASSERT_TRUE(WaitForResults(3));
  ASSERT_EQ(g_results.size(), 3u);
  EXPECT_EQ(g_results[0].code, 0);
  EXPECT_EQ(g_results[0].text, "1.2.3.4");
  EXPECT_EQ(g_results[0].host, "a.lmxq.test");
  EXPECT_EQ(g_results[1].code, -1);
  EXPECT_EQ(g_results[1].text, "");
  EXPECT_EQ(g_results[2].text, "127.0.0.9");
  for (const Result& r : g_results) {
    EXPECT_TRUE(r.onMainThread);
    EXPECT_EQ(r.context, &context);
  }
}

TEST_F(NetToolThreadTest, LookupWithoutServersAsksThePublicResolvers) {
  SilentUdpServer silent;
  // Puts two local servers in place of the public resolvers, the answering one first, so the call
  // without a server argument stays on this machine.
  ScopedSettings settings("[network]\npublic_resolvers = " + dnsmasq.Server() + ";" + silent.Server() + "\n");
  ASSERT_TRUE(CNetToolThread::Instance().AddNSLookUp(&context, "b.lmxq.test", Collect));
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_EQ(g_results[0].code, 0);
  EXPECT_EQ(g_results[0].text, "127.0.0.9");
  EXPECT_EQ(silent.ReceivedCount(), 0);  // the first resolver answered
}

TEST_F(NetToolThreadTest, PingAndTraceOfLoopback) {
  CNetToolThread& tools = CNetToolThread::Instance();
  ASSERT_TRUE(tools.AddPing("127.0.0.1", &context, Collect));
  ASSERT_TRUE(tools.AddTraceRoot("127.0.0.1", &context, Collect));
  ASSERT_TRUE(WaitForResults(2));
  EXPECT_EQ(g_results[0].code, 0);
  EXPECT_TRUE(std::regex_match(
      g_results[0].text,
      std::regex("正在ping 127\\.0\\.0\\.1 具有32字节的数据。(来自 127\\.0\\.0\\.1 的回复：时间\\d+ TTL。){4}")))
      << g_results[0].text;
  EXPECT_EQ(g_results[1].code, 0);
  EXPECT_TRUE(std::regex_match(
      g_results[1].text,
      std::regex(
          "通过最多 30 个跃点跟踪到 127\\.0\\.0\\.1 的路由。TTL:1,TripTime:\\d+,ip:127\\.0\\.0\\.1。跟踪完成。")))
      << g_results[1].text;
}

TEST_F(NetToolThreadTest, StopEndsTheRunningLookupAndDropsTheQueue) {
  SilentUdpServer silent;
  CNetToolThread& tools = CNetToolThread::Instance();
  // four silent servers: six seconds unless the stop cuts it short
  std::string servers = silent.Server() + ";" + silent.Server() + ";" + silent.Server() + ";" + silent.Server();
  ASSERT_TRUE(tools.AddNSLookUp(&context, "a.lmxq.test", servers, Collect));
  // This task could be answered at once if it were reached, so an empty result list later shows
  // that the queue was dropped as well.
  ASSERT_TRUE(tools.AddNSLookUp(&context, "a.lmxq.test", dnsmasq.Server(), Collect));
  while (silent.ReceivedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::string> lines;
  TraceLogger::Instance().SetObserver([&](const std::string& line) { lines.push_back(line); });
  tools.DestroyThread(100);
  // The observer refers to the local vector, so it is taken off before that vector goes away.
  TraceLogger::Instance().SetObserver({});
  // the wait was interrupted: the bounded join did not run out
  for (const std::string& line : lines) EXPECT_EQ(line.find("DestroyThread线程结束超时"), std::string::npos) << line;
  EXPECT_FALSE(tools.HasThread());
  EXPECT_EQ(tools.QueuedCount(), 0u);
  // The condition never holds, so this simply runs the loop for 200 ms and lets a stray callback
  // show itself.
  platform::RunMessageLoopUntil([] { return false; }, 200);
  EXPECT_TRUE(g_results.empty());
  // the thread serves again afterwards
  ASSERT_TRUE(tools.AddNSLookUp(&context, "a.lmxq.test", dnsmasq.Server(), Collect));
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_EQ(g_results[0].text, "1.2.3.4");
}

TEST_F(NetToolThreadTest, TasksAddedWhileTheWorkerEndsStillRun) {
  CNetToolThread& tools = CNetToolThread::Instance();
  constexpr int kTasks = 300;
  // invalid server texts fail at once, so the worker keeps ending and restarting
  std::thread adder([&] {
    for (int i = 0; i < kTasks; ++i) {
      tools.AddNSLookUp(&context, "host" + std::to_string(i), "no-server", Collect);
      // Every third task is followed by a pause of 0 to 300 microseconds; for i = 9 it is 50 * 2 =
      // 100. The uneven gaps move the next add to different moments of the worker's ending.
      if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
    }
  });
  adder.join();
  // Must be an ASSERT, since the loop below indexes kTasks entries. A lost task shows up here as a
  // timeout, a swapped pair below as a wrong host.
  ASSERT_TRUE(WaitForResults(kTasks)) << g_results.size();
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_EQ(g_results[i].host, "host" + std::to_string(i));
    EXPECT_EQ(g_results[i].code, -1);
  }
}

}  // namespace
