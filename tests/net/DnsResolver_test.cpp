// The DNS client against real servers on loopback: dnsmasq, a server that never
// answers, and a hostile one that forges, garbles and mismatches its replies.
#include "commonlib/net/DnsResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/DnsFaultServer.h"
#include "tests/support/DnsmasqServer.h"

using testsupport::DnsFaultServer;
using testsupport::DnsmasqServer;
using testsupport::SilentUdpServer;

namespace {

class DnsResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    dnsmasq.AddRecord("probe.lmxq.test", "1.2.3.4");
    dnsmasq.AddRecord("www.lmxq.test", "127.0.0.5");
    std::string error;
    ASSERT_TRUE(dnsmasq.Start(error)) << error;
  }
  DnsmasqServer dnsmasq;
  DnsResolver resolver;
};

TEST_F(DnsResolverTest, AnswerFromTheServer) {
  ASSERT_TRUE(resolver.IsReady());
  std::vector<std::string> addresses;
  ASSERT_TRUE(resolver.Query("probe.lmxq.test", dnsmasq.Server(), addresses));
  EXPECT_EQ(addresses, std::vector<std::string>{"1.2.3.4"});
  std::string joined;
  EXPECT_EQ(resolver.Lookup("www.lmxq.test", {dnsmasq.Server()}, joined), 0);
  EXPECT_EQ(joined, "127.0.0.5");
}

TEST_F(DnsResolverTest, UnknownNameIsNoAnswer) {
  std::string joined = "stale";
  EXPECT_EQ(resolver.Lookup("nothing.lmxq.test", {dnsmasq.Server()}, joined), -1);
  EXPECT_EQ(joined, "");
}

TEST_F(DnsResolverTest, ServersAreAskedInOrderUntilOneAnswers) {
  SilentUdpServer silent;
  SilentUdpServer neverAsked;
  std::string joined;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test",
                            {"not-an-address", silent.Server(), dnsmasq.Server(), neverAsked.Server()}, joined),
            0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(joined, "1.2.3.4");
  EXPECT_EQ(silent.ReceivedCount(), 1);  // one query, no retry
  EXPECT_EQ(neverAsked.ReceivedCount(), 0);
  // the silent server had its full wait before the next was asked
  EXPECT_GE(elapsed, std::chrono::milliseconds(DnsResolver::kServerWaitMs));
}

TEST_F(DnsResolverTest, NoServerAnsweringGivesMinusOne) {
  SilentUdpServer silent;
  std::string joined;
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test", {silent.Server()}, joined, 200), -1);
  EXPECT_EQ(joined, "");
  EXPECT_EQ(silent.ReceivedCount(), 1);
}

TEST(DnsResolver, ServerTexts) {
  struct Case {
    const char* text;
    bool valid;
    const char* address;
    uint16_t port;
  };
  for (const Case& c :
       {Case{"114.114.114.114", true, "114.114.114.114", 53}, Case{"127.0.0.1:5353", true, "127.0.0.1", 5353},
        Case{"127.0.0.1:65535", true, "127.0.0.1", 65535}, Case{"127.0.0.1:0", false, "", 0},
        Case{"127.0.0.1:65536", false, "", 0}, Case{"127.0.0.1:", false, "", 0}, Case{"127.0.0.1:53x", false, "", 0},
        Case{"dns.example", false, "", 0}, Case{"1.2.3", false, "", 0}, Case{"", false, "", 0},
        Case{"::1", false, "", 0}}) {
    std::string address;
    uint16_t port = 0;
    EXPECT_EQ(DnsResolver::ParseServer(c.text, address, port), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

TEST(DnsResolver, CancelEndsTheWaitAtOnceAndLaterQueriesFail) {
  SilentUdpServer silent;
  DnsResolver resolver;
  std::string joined;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    resolver.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // a 60 s wait per server: only the cancel can end this in time
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test", {silent.Server(), silent.Server()}, joined, 60000), -1);
  auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(silent.ReceivedCount(), 1);  // the second server was not asked
  std::vector<std::string> addresses;
  EXPECT_FALSE(resolver.Query("probe.lmxq.test", silent.Server(), addresses, 60000));
}

TEST(DnsResolverFaults, ForgedAnswerFromAnotherAddressIsIgnored) {
  DnsFaultServer server;
  ASSERT_TRUE(server.Start("forged-only"));
  DnsResolver resolver;
  std::string joined;
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test", {server.Server()}, joined, 300), -1);
  EXPECT_EQ(joined, "");
}

TEST(DnsResolverFaults, MismatchedAndGarbledRepliesAreReadPast) {
  DnsFaultServer server;
  ASSERT_TRUE(server.Start("noise-then-good"));
  DnsResolver resolver;
  std::string joined;
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test", {server.Server()}, joined), 0);
  EXPECT_EQ(joined, "1.2.3.4;10.20.30.40");  // answer order, nothing forged
}

class UnusableReply : public testing::TestWithParam<const char*> {};

TEST_P(UnusableReply, FailsThatServerAndTheNextIsAsked) {
  DnsFaultServer server;
  ASSERT_TRUE(server.Start(std::string("bad-") + GetParam()));
  DnsmasqServer dnsmasq;
  dnsmasq.AddRecord("probe.lmxq.test", "3.3.3.3");
  std::string error;
  ASSERT_TRUE(dnsmasq.Start(error)) << error;
  DnsResolver resolver;
  std::vector<std::string> addresses;
  EXPECT_FALSE(resolver.Query("probe.lmxq.test", server.Server(), addresses, 500));
  EXPECT_TRUE(addresses.empty());
  std::string joined;
  EXPECT_EQ(resolver.Lookup("probe.lmxq.test", {server.Server(), dnsmasq.Server()}, joined, 500), 0);
  EXPECT_EQ(joined, "3.3.3.3");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableReply, testing::Values("nodata", "nxdomain", "loop", "overcount", "shortdata"));

}  // namespace
