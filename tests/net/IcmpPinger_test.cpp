// Ping and traceroute against loopback, with each kind of ICMP socket in a fresh
// network namespace, and without any socket at all.
#include "commonlib/net/IcmpPinger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "commonlib/net/IcmpTracer.h"
#include "tests/support/FreshNetns.h"

using testsupport::NetnsRun;

namespace {

// Checks the transcripts that ping and trace return by matching them against patterns that leave
// variable parts, such as times, open. Some tests run in the calling process with whichever socket
// can be opened; the others hand a lambda to RunInFreshNetns and get its returned string back in
// output. Nothing is asserted inside those lambdas: trouble comes back as a marker string, which
// the caller turns into a skip or a failure. The run result is therefore looked at first, then the
// markers, then the transcript.
const char* const kPingLoopback =
    "正在ping 127\\.0\\.0\\.1 具有32字节的数据。(来自 127\\.0\\.0\\.1 的回复：时间\\d+ TTL。){4}";
// Loopback is itself the target, so hop 1 already answers and one TTL line stands before the
// closing words.
const char* const kTraceLoopback =
    "通过最多 30 个跃点跟踪到 127\\.0\\.0\\.1 的路由。TTL:1,TripTime:\\d+,ip:127\\.0\\.0\\.1。跟踪完成。";

// Only a value of exactly 1 counts; with the variable unset or different, the tests that need
// isolation skip instead of sending anything on a real network.
bool InTestNamespace() {
  const char* flag = getenv("LMXQ_IN_NETNS");
  return flag != nullptr && std::string(flag) == "1";
}

TEST(IcmpPinger, PingOfLoopbackGetsFourReplies) {
  IcmpPinger pinger;
  ASSERT_TRUE(pinger.IsReady()) << "no ICMP socket of either kind";
  std::string transcript = pinger.Ping("127.0.0.1");
  // regex_match must cover the whole string, so a fifth reply or an added error text fails just
  // like a missing reply.
  EXPECT_TRUE(std::regex_match(transcript, std::regex(kPingLoopback))) << transcript;
}

TEST(IcmpPinger, PingOfANameShowsItsAddress) {
  IcmpPinger pinger;
  std::string transcript = pinger.Ping("localhost");
  EXPECT_TRUE(std::regex_match(
      transcript, std::regex("正在ping localhost \\[127\\.0\\.0\\.1\\] 具有32字节的数据。(来自 127\\.0\\.0\\.1 "
                             "的回复：时间\\d+ TTL。){4}")))
      << transcript;
}

TEST(IcmpTools, UnresolvableNames) {
  // the system resolver may send a query: only where nothing can leave loopback
  if (!InTestNamespace()) GTEST_SKIP() << "needs the loopback-only namespace";
  EXPECT_EQ(IcmpPinger().Ping("no-such-host.invalid"), "Ping 请求找不到主机 no-such-host.invalid。");
  // Neither tool prints its header when the lookup fails; the error sentence is the whole
  // transcript.
  EXPECT_EQ(IcmpTracer().Trace("no-such-host.invalid"), "无法解析目标系统名称 no-such-host.invalid 。");
}

TEST(IcmpTracer, TraceOfLoopbackArrivesAtHopOne) {
  std::string transcript = IcmpTracer().Trace("127.0.0.1");
  EXPECT_TRUE(std::regex_match(transcript, std::regex(kTraceLoopback))) << transcript;
}

TEST(IcmpTracer, UnreachableTargetEndsTheTrace) {
  if (!InTestNamespace()) GTEST_SKIP() << "needs the loopback-only namespace";
  // no route leaves this namespace, so the very first send fails
  EXPECT_EQ(IcmpTracer().Trace("198.51.100.1"),
            "通过最多 30 个跃点跟踪到 198.51.100.1 的路由。无法访问目标系统名称 198.51.100.1 。");
}

TEST(IcmpPinger, CancelStopsThePing) {
  IcmpPinger pinger;
  // Ping blocks the calling thread, so the cancel must come from another one. The 200 ms give the
  // first reply time to arrive, which the pattern's lower bound of one needs.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pinger.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  std::string transcript = pinger.Ping("127.0.0.1");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Joined while pinger is still alive, because the thread uses it by reference.
  canceller.join();
  // fewer than four replies: the pauses were cut short
  EXPECT_TRUE(
      std::regex_match(transcript, std::regex("正在ping 127\\.0\\.0\\.1 具有32字节的数据。(来自 127\\.0\\.0\\.1 "
                                              "的回复：时间\\d+ TTL。){1,3}")))
      << transcript;
  // Four replies have three pauses between them, so a run shorter than three pauses was cut short.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3 * IcmpPinger::kPauseMs));
}

struct ModeCase {
  const char* name;
  IcmpSocket::Mode mode;
};

class IcmpSocketKinds : public testing::TestWithParam<ModeCase> {};

TEST_P(IcmpSocketKinds, PingAndTraceOfLoopback) {
  IcmpSocket::Mode mode = GetParam().mode;
  std::string output;
  NetnsRun ran = testsupport::RunInFreshNetns(
      [mode] {
        if (system("ip link set lo up") != 0) return std::string("setup-failed");
        // Ping sockets are allowed per namespace by group range, so datagram mode needs this extra
        // step and raw mode does not.
        if (mode == IcmpSocket::Mode::DatagramOnly && !testsupport::AllowPingSockets())
          return std::string("setup-failed");
        IcmpSocket probe(mode);
        if (!probe.IsOpen()) return "cannot-open: " + probe.OpenError();
        std::string kind = probe.IsRaw() ? "raw" : "datagram";
        // The bar occurs in neither expected transcript, so it separates the three parts; the
        // pattern below escapes it.
        return kind + "|" + IcmpPinger(mode).Ping("127.0.0.1") + "|" + IcmpTracer(mode).Trace("127.0.0.1");
      },
      output);
  ASSERT_NE(ran, NetnsRun::ChildFailed);
  if (ran == NetnsRun::Unavailable) GTEST_SKIP() << "network namespaces are not available";
  if (output == "setup-failed") GTEST_SKIP() << "cannot set up the namespace";
  // rfind with position 0 tests only the start of the string. A socket that will not open after a
  // successful setup is a failure, not a reason to skip.
  ASSERT_EQ(output.rfind("cannot-open", 0), std::string::npos) << output;
  std::string kind = mode == IcmpSocket::Mode::RawOnly ? "raw" : "datagram";
  EXPECT_TRUE(std::regex_match(output, std::regex(kind + "\\|" + kPingLoopback + "\\|" + kTraceLoopback))) << output;
}

// A veth pair inside one fresh namespace, with forwarding on and a route to 10.9.9.0/24
// through the pair's far end: every probe is forwarded back and forth until its TTL
// runs out, so each hop is answered by a time-exceeded report. Nothing leaves the
// namespace.
TEST_P(IcmpSocketKinds, TraceThroughARouterReportsEveryHop) {
  IcmpSocket::Mode mode = GetParam().mode;
  std::string output;
  NetnsRun ran = testsupport::RunInFreshNetns(
      [mode] {
        // The commands are chained with &&, so the first failure ends the setup with a non-zero
        // status. Both ends of the pair live in one namespace, so packets arrive with a local
        // source address; rp_filter and accept_local are set so that the kernel does not drop
        // them. The ICMP rate limit is off because it could swallow some of the many reports.
        int rc = system(
            "ip link set lo up && ip link add lmxq0 type veth peer name lmxq1 && "
            "ip addr add 10.1.0.1/24 dev lmxq0 && ip addr add 10.1.0.2/24 dev lmxq1 && "
            "ip link set lmxq0 up && ip link set lmxq1 up && "
            "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.lmxq0.rp_filter=0 "
            "net.ipv4.conf.lmxq1.rp_filter=0 net.ipv4.conf.lmxq0.accept_local=1 net.ipv4.conf.lmxq1.accept_local=1 "
            "net.ipv4.icmp_ratelimit=0 && ip route add 10.9.9.0/24 via 10.1.0.2 dev lmxq0");
        if (rc != 0) return std::string("setup-failed");
        if (mode == IcmpSocket::Mode::DatagramOnly && !testsupport::AllowPingSockets())
          return std::string("setup-failed");
        return IcmpTracer(mode).Trace("10.9.9.9");
      },
      output);
  ASSERT_NE(ran, NetnsRun::ChildFailed);
  if (ran == NetnsRun::Unavailable) GTEST_SKIP() << "network namespaces are not available";
  if (output == "setup-failed") GTEST_SKIP() << "cannot build the routed namespace here";
  std::string hops;
  for (int ttl = 1; ttl <= IcmpTracer::kMaxHops; ++ttl)
    hops += "TTL:" + std::to_string(ttl) + ",TripTime:\\d+,ip:10\\.1\\.0\\.[12]。";
  EXPECT_TRUE(
      std::regex_match(output, std::regex("通过最多 30 个跃点跟踪到 10\\.9\\.9\\.9 的路由。" + hops + "跟踪完成。")))
      << output;
}

// Runs each TEST_P once per mode. The last argument supplies the name suffix, as in
// Modes/IcmpSocketKinds.PingAndTraceOfLoopback/raw, so the names must be unique and valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Modes, IcmpSocketKinds,
                         testing::Values(ModeCase{"datagram", IcmpSocket::Mode::DatagramOnly},
                                         ModeCase{"raw", IcmpSocket::Mode::RawOnly}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcmpTools, WithoutAnySocketTheTranscriptSaysSo) {
  std::string output;
  NetnsRun ran = testsupport::RunInFreshNetns(
      [] {
        // a fresh namespace refuses ping sockets to every group; no CAP_NET_RAW, no raw
        if (system("ip link set lo up") != 0 || !testsupport::DropRawSocketCapability())
          return std::string("setup-failed");
        return IcmpPinger().Ping("127.0.0.1") + "|" + IcmpTracer().Trace("127.0.0.1");
      },
      output);
  ASSERT_NE(ran, NetnsRun::ChildFailed);
  if (ran == NetnsRun::Unavailable) GTEST_SKIP() << "network namespaces are not available";
  if (output == "setup-failed") GTEST_SKIP() << "cannot drop the capability";
  // The part [^|]+ leaves the system's error text open but cannot run past the bar, so each tool
  // has to report the error itself.
  EXPECT_TRUE(std::regex_match(
      output, std::regex("正在ping 127\\.0\\.0\\.1 具有32字节的数据。无法创建ICMP套接字：[^|]+。\\|"
                         "通过最多 30 个跃点跟踪到 127\\.0\\.0\\.1 的路由。无法创建ICMP套接字：[^|]+。")))
      << output;
}

}  // namespace
