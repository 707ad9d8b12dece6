// The command's DNS thread against dnsmasq and silent resolvers from the settings.
#include "commonlib/http/DNSThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/ScopedSettings.h"

using testsupport::DnsmasqServer;
using testsupport::ScopedSettings;
using testsupport::SilentUdpServer;

namespace {

struct Answer {
  int code;
  void* context;
  std::string domain;
  std::string addresses;
};
// OnResult is a free function that cannot see the fixture, so answers are gathered at namespace
// scope. The vector outlives a single test, and SetUp must empty it or WaitForAnswer would return
// at once on an old entry.
std::vector<Answer> g_answers;

void OnResult(int code, void* context, const std::string& domain, const std::string& addresses) {
  g_answers.push_back({code, context, domain, addresses});
}

class DNSThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    g_answers.clear();
    InitMainThreadTasks();
    dnsmasq.AddRecord("update.lmxq.test", "127.0.0.2");
    dnsmasq.AddRecord("update.lmxq.test", "127.0.0.3");
    std::string error;
    ASSERT_TRUE(dnsmasq.Start(error)) << error;
  }
  // The lookup thread is ended before the main-thread tasks are shut down, so no lookup is left
  // running without the layer that carries its result.
  void TearDown() override {
    thread.DestroyThread(100);
    ShutdownMainThreadTasks();
  }
  // Answers arrive while the main loop is pumped, which is why g_answers has no lock. The result
  // is false if 20 seconds pass without one.
  bool WaitForAnswer() {
    return platform::RunMessageLoopUntil([] { return !g_answers.empty(); }, 20000);
  }
  DnsmasqServer dnsmasq;
  SilentUdpServer silent;
  CDNSThread thread;
  // Just the address of this variable matters: it is the context handed to StartLookup and must
  // come back unchanged.
  int command = 0;
};

TEST_F(DNSThreadTest, ShortDomainOrNoContextStartsNothing) {
  // Two characters are too short for a domain. The next call has a good domain but a null context,
  // and both must be refused before a thread exists.
  EXPECT_FALSE(StartLookup("ab", &thread, &command, OnResult));
  EXPECT_FALSE(StartLookup("update.lmxq.test", &thread, nullptr, OnResult));
  EXPECT_FALSE(thread.HasThread());
}

TEST_F(DNSThreadTest, ResolversAreAskedInOrderUntilOneAnswers) {
  // The silent resolver stands first, so the lookup has to wait in vain there before it moves on
  // to dnsmasq.
  ScopedSettings settings("[network]\npublic_resolvers = " + silent.Server() + ";" + dnsmasq.Server() + "\n");
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &command, OnResult));
  ASSERT_TRUE(WaitForAnswer());
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].code, 0);
  EXPECT_EQ(g_answers[0].context, &command);
  EXPECT_EQ(g_answers[0].domain, "update.lmxq.test");
  std::vector<std::string> got;
  SplitBySemicolonA(g_answers[0].addresses, got);
  // The order of the two records in a DNS answer is not fixed, so the list is sorted before it is
  // compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  // One datagram means that the silent resolver was given up after a single query, without a
  // resend.
  EXPECT_EQ(silent.ReceivedCount(), 1);
}

TEST_F(DNSThreadTest, FirstAnswerEndsTheLookup) {
  // The same two resolvers in the opposite order: once dnsmasq has answered, the silent one must
  // see no query at all.
  ScopedSettings settings("[network]\npublic_resolvers = " + dnsmasq.Server() + ";" + silent.Server() + "\n");
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &command, OnResult));
  ASSERT_TRUE(WaitForAnswer());
  EXPECT_EQ(g_answers[0].code, 0);
  EXPECT_EQ(silent.ReceivedCount(), 0);
}

TEST_F(DNSThreadTest, NoResolverAnsweringGivesMinusOne) {
  ScopedSettings settings("[network]\npublic_resolvers = " + silent.Server() + "\n");
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &command, OnResult));
  ASSERT_TRUE(WaitForAnswer());
  EXPECT_EQ(g_answers[0].code, -1);
  EXPECT_EQ(g_answers[0].addresses, "");
}

TEST_F(DNSThreadTest, StoppedLookupPostsNothingAndStopsAtOnce) {
  ScopedSettings settings("[network]\npublic_resolvers = " + silent.Server() + ";" + dnsmasq.Server() + "\n");
  // The loop after this start holds until the query has reached the silent resolver, so
  // DestroyThread meets a lookup that is already waiting for an answer.
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &command, OnResult));
  while (silent.ReceivedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::string> lines;
  // The observer writes into a local vector, so it is taken off again before that vector goes out
  // of scope.
  TraceLogger::Instance().SetObserver([&](const std::string& line) { lines.push_back(line); });
  thread.DestroyThread(100);
  TraceLogger::Instance().SetObserver({});
  // the wait was interrupted: the bounded join did not run out
  for (const std::string& line : lines) EXPECT_EQ(line.find("DestroyThread线程结束超时"), std::string::npos) << line;
  EXPECT_FALSE(thread.HasThread());
  // The predicate stays false, so the loop is pumped for the full 300 ms and a result posted
  // before the stop would still show up.
  platform::RunMessageLoopUntil([] { return false; }, 300);
  EXPECT_TRUE(g_answers.empty());
}

TEST_F(DNSThreadTest, NewLookupReplacesARunningOne) {
  ScopedSettings settings("[network]\npublic_resolvers = " + silent.Server() + ";" + dnsmasq.Server() + "\n");
  int other = 0;
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &command, OnResult));
  while (silent.ReceivedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(StartLookup("update.lmxq.test", &thread, &other, OnResult));
  ASSERT_TRUE(WaitForAnswer());
  platform::RunMessageLoopUntil([] { return false; }, 200);
  ASSERT_EQ(g_answers.size(), 1u);
  // Both lookups ask for the same domain, so the context is what tells the second answer from one
  // of the replaced lookup. The extra 200 ms of pumping above gives such a stray answer time to
  // arrive.
  EXPECT_EQ(g_answers[0].context, &other);
}

}  // namespace
