// The spare-address probe end to end: dnsmasq as the probe's name service, the
// network tools thread, the result on the main thread.
#include "app/NetworkConfig.h"

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/net/NetToolThread.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/ScopedSettings.h"

using testsupport::DnsmasqServer;
using testsupport::ScopedSettings;
using testsupport::SilentUdpServer;

namespace {

// The three lists differ in length or content, so comparing the strings tells which was chosen.
// kEight also changes its last three addresses, so it is not just a shortened default.
const char* const kDefault =
    "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8;127.0.0.9;127.0.0.10;127.0.0.11";
const char* const kEight = "127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.1.7;127.0.1.8;127.0.1.9";
const char* const kTwo = "127.0.0.2;127.0.0.3";

// One lookup and what has to come of it: the selected list and a piece of text from the log.
struct ProbeCase {
  const char* name;
  const char* host;
  const char* expected;
  const char* logged;  // a line that must appear
};

// Gives each test its own name server and log record, and tears down the worker thread and the
// main-thread queue behind it, since the probe uses both.
class SpareAddressProbe : public testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    // The probe's result is delivered through this queue, so it has to exist before a probe is
    // started.
    InitMainThreadTasks();
    TraceLogger::Instance().SetObserver([this](const std::string& line) { lines.push_back(line); });
    dnsmasq.AddRecord("one.lmxq.test", "3.3.3.3");
    dnsmasq.AddRecord("eight.lmxq.test", "2.2.2.2");
    dnsmasq.AddRecord("two.lmxq.test", "2.2.2.2");
    dnsmasq.AddRecord("two.lmxq.test", "3.3.3.3");
    dnsmasq.AddRecord("other.lmxq.test", "5.5.5.5");
    dnsmasq.AddRecord("default.lmxq.test", "1.1.1.1");
    std::string error;
    ASSERT_TRUE(dnsmasq.Start(error)) << error;
  }
  void TearDown() override {
    TraceLogger::Instance().SetObserver({});
    // The thread goes before the queue it delivers its results to.
    CNetToolThread::Instance().DestroyThread(100);
    ShutdownMainThreadTasks();
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Overlay(const std::string& host, const std::string& servers) {
    return "[network]\nprobe_host = " + host + "\nprobe_dns_servers = " + servers + "\nspare_default = " + kDefault +
           "\nspare_8 = " + kEight + "\nspare_2 = " + kTwo + "\n";
  }
  // Runs the probe and waits for its result line.
  void Probe(NetworkConfig& config, int& context) {
    // The context only has to be a non-null address here; a null one stops the probe.
    config.StartSpareAddressProbe(&context);
    // Both the success and the failure line contain this text, so the wait ends on either outcome
    // and the limit matters only when no result arrives. The lines are not cleared, so a second
    // probe in the same test would not wait.
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return Logged("OnSpareDNSResult"); }, 20000));
  }

  DnsmasqServer dnsmasq;
  std::vector<std::string> lines;
};

TEST_P(SpareAddressProbe, AnswerSelectsTheList) {
  ScopedSettings settings(Overlay(GetParam().host, dnsmasq.Server()));
  NetworkConfig& config = NetworkConfig::Instance();
  config.LoadSettings();
  // Makes sure the default is loaded before the probe, so a different list afterwards is the
  // probe's doing.
  ASSERT_EQ(config.spareAddresses, kDefault);
  int context = 0;
  Probe(config, context);
  EXPECT_EQ(config.spareAddresses, GetParam().expected);
  EXPECT_TRUE(Logged(GetParam().logged)) << GetParam().logged;
  bool changed = Logged("解析ip列表为:");
  EXPECT_EQ(changed, std::string(GetParam().name) == "one" || std::string(GetParam().name) == "eight" ||
                         std::string(GetParam().name) == "sentinel_default");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SpareAddressProbe,
    testing::Values(ProbeCase{"one", "one.lmxq.test", kTwo, "解析ip列表为:127.0.0.2;127.0.0.3"},
                    ProbeCase{"eight", "eight.lmxq.test", kEight, "解析ip列表为:127.0.0.2;127.0.0.3;127.0.0.4"},
                    ProbeCase{"two_sentinels", "two.lmxq.test", kDefault,
                              "OnSpareDNSResult 解析成功 code:0, domain:two.lmxq.test, ip_list:"},
                    ProbeCase{"not_a_sentinel", "other.lmxq.test", kDefault,
                              "OnSpareDNSResult 解析成功 code:0, domain:other.lmxq.test, ip_list:5.5.5.5, id:0x"},
                    ProbeCase{"sentinel_default", "default.lmxq.test", kDefault, "解析ip列表为:"},
                    ProbeCase{"unknown_name", "nothing.lmxq.test", kDefault,
                              "OnSpareDNSResult 失败 code:-1, domain:nothing.lmxq.test ,id:0x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpareAddressProbe, NoServerAnsweringKeepsTheDefault) {
  SilentUdpServer silent;
  ScopedSettings settings(Overlay("one.lmxq.test", silent.Server()));
  NetworkConfig& config = NetworkConfig::Instance();
  config.LoadSettings();
  int context = 0;
  Probe(config, context);
  EXPECT_EQ(config.spareAddresses, kDefault);
  EXPECT_TRUE(Logged("dns_result_callback OnSpareDNSResult 失败 code:-1, domain:one.lmxq.test ,id:0x"));
  EXPECT_FALSE(Logged("解析ip列表为"));
  // One request only: the probe gives up without asking the silent server again.
  EXPECT_EQ(silent.ReceivedCount(), 1);
}

TEST_F(SpareAddressProbe, NoContextOrShortHostProbesNothing) {
  SilentUdpServer silent;
  // Two characters are too short for a host name, so the first call stops although its context is
  // valid. The second call then has a good host but no context, so each call fails on one
  // condition alone.
  ScopedSettings settings(Overlay("ab", silent.Server()));
  NetworkConfig& config = NetworkConfig::Instance();
  config.LoadSettings();
  int context = 0;
  config.StartSpareAddressProbe(&context);
  config.probeHost = "one.lmxq.test";
  config.StartSpareAddressProbe(nullptr);
  // Refused calls must not even start the worker thread.
  EXPECT_FALSE(CNetToolThread::Instance().HasThread());
  EXPECT_EQ(silent.ReceivedCount(), 0);
}

}  // namespace
