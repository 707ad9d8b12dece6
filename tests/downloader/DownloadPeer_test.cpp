// Speed sampling of a source with the manual tick clock.
#include "downloader/DownloadPeer.h"

#include <gtest/gtest.h>

#include "commonlib/base/TickCount.h"

namespace {

class TestPeer : public CDownloadPeer {
 public:
  TestPeer() : CDownloadPeer("/tmp/x.lmdt") {}
  bool StartDownload(BlockRecord*) override {
    SetBusy(true);
    return true;
  }
  bool Stop() override {
    SetBusy(false);
    return true;
  }
  bool IsP2P() const override { return false; }
  void Receive(uint32_t bytes) { CountBytes(bytes); }
};

class DownloadPeerTest : public testing::Test {
 protected:
  void SetUp() override { platform::UseManualTicks(1000); }
  void TearDown() override { platform::UseRealTicks(); }
};

TEST_F(DownloadPeerTest, MeanOfOneSecondSamples) {
  TestPeer peer;
  peer.Receive(100000);
  platform::AdvanceTicks(1000);
  EXPECT_EQ(peer.SampleSpeed(), 100000u);
  peer.Receive(300000);
  platform::AdvanceTicks(1000);
  EXPECT_EQ(peer.SampleSpeed(), 200000u);
  EXPECT_EQ(peer.AverageSpeed(), 200000u);
  // Half a second with 50 000 bytes is a 100 000 B/s sample: (100k + 300k + 100k) / 3.
  peer.Receive(50000);
  platform::AdvanceTicks(500);
  EXPECT_EQ(peer.SampleSpeed(), 166666u);
}

TEST_F(DownloadPeerTest, SameMillisecondRecordsZeroSample) {
  TestPeer peer;
  peer.Receive(1000);
  platform::AdvanceTicks(1000);
  EXPECT_EQ(peer.SampleSpeed(), 1000u);
  peer.Receive(5000);  // dropped: no time elapsed
  EXPECT_EQ(peer.SampleSpeed(), 500u);
}

TEST_F(DownloadPeerTest, KeepsTenSamplesAndDecaysToZero) {
  TestPeer peer;
  for (int i = 0; i < 10; ++i) {
    peer.Receive(10000);
    platform::AdvanceTicks(1000);
    peer.SampleSpeed();
  }
  EXPECT_EQ(peer.AverageSpeed(), 10000u);
  for (int i = 1; i <= 10; ++i) {
    platform::AdvanceTicks(1000);
    EXPECT_EQ(peer.SampleSpeed(), static_cast<uint32_t>(10000 * (10 - i) / 10)) << i;
  }
  EXPECT_EQ(peer.AverageSpeed(), 0u);
}

TEST_F(DownloadPeerTest, TickWrapAroundKeepsElapsedRight) {
  platform::UseManualTicks(UINT32_MAX - 499);
  TestPeer peer;
  peer.Receive(2000);
  platform::AdvanceTicks(1000);  // wraps past 0
  EXPECT_EQ(peer.SampleSpeed(), 2000u);
}

TEST_F(DownloadPeerTest, ZeroSampleTickNeverSamples) {
  platform::UseManualTicks(0);
  TestPeer peer;
  peer.Receive(2000);
  platform::AdvanceTicks(1000);
  EXPECT_EQ(peer.SampleSpeed(), 0u);
  EXPECT_EQ(peer.AverageSpeed(), 0u);
}

// A source that goes silent: its recent speed drops to 0 within two samples while its
// peak stays up for ten, and its quiet time counts from its last byte or, for a new
// request, from the request's start.
TEST_F(DownloadPeerTest, ASilentSourceLosesItsRecentSpeedWithinTwoSeconds) {
  TestPeer peer;
  peer.StartDownload(nullptr);
  peer.Receive(4000000);
  platform::AdvanceTicks(1000);
  peer.SampleSpeed();
  EXPECT_EQ(peer.RecentSpeed(), 4000000u);
  EXPECT_EQ(peer.QuietMs(platform::TickCount()), 1000u);
  const uint32_t expected[] = {4000000, 0, 0};
  for (uint32_t recent : expected) {
    platform::AdvanceTicks(1000);
    peer.SampleSpeed();
    EXPECT_EQ(peer.RecentSpeed(), recent);
    EXPECT_EQ(peer.PeakSpeed(), 4000000u);
  }
  EXPECT_EQ(peer.QuietMs(platform::TickCount()), 4000u);
  peer.Stop();
  EXPECT_EQ(peer.QuietMs(platform::TickCount()), 0u) << "an idle source is not quiet";
  platform::AdvanceTicks(500);
  peer.StartDownload(nullptr);
  platform::AdvanceTicks(300);
  EXPECT_EQ(peer.QuietMs(platform::TickCount()), 300u) << "a new request is quiet from its start";
  EXPECT_TRUE(peer.HasDelivered());
}

// The rate since the last sample counts once it covers half a second or a megabyte: one
// burst of the socket's buffer a few milliseconds after a sample would look like a fast
// source, while a source that sends megabytes in milliseconds is one.
TEST_F(DownloadPeerTest, ABurstJustAfterASampleIsNotASpeed) {
  TestPeer peer;
  peer.Receive(1000000);
  platform::AdvanceTicks(1000);
  peer.SampleSpeed();
  peer.Receive(65536);
  platform::AdvanceTicks(10);
  EXPECT_EQ(peer.PeakSpeed(), 1000000u);
  EXPECT_EQ(peer.RecentSpeed(), 1000000u);
  peer.Receive(2000000);
  platform::AdvanceTicks(490);
  EXPECT_EQ(peer.PeakSpeed(), (65536u + 2000000u) * 2) << "half a second says something";
  platform::AdvanceTicks(500);
  peer.SampleSpeed();
  peer.Receive(2 * 1024 * 1024);
  platform::AdvanceTicks(20);
  EXPECT_EQ(peer.PeakSpeed(), 2u * 1024 * 1024 * 50) << "two megabytes in 20 ms";
  EXPECT_EQ(peer.SettledSpeed(), 65536u + 2000000u) << "judged by its samples until half a second";
  platform::AdvanceTicks(480);
  EXPECT_EQ(peer.SettledSpeed(), 2u * 1024 * 1024 * 2);
}

// A request's rate counts from its first byte: on a long link the round trip before it
// is no slowness of the source, and a size taken from the rate since the source started
// would be too small by that much.
TEST_F(DownloadPeerTest, ARequestsRateCountsFromItsFirstByte) {
  TestPeer peer;
  peer.StartDownload(nullptr);
  platform::AdvanceTicks(400);
  peer.Receive(65536);
  EXPECT_EQ(peer.LatencyMs(), 400u);
  platform::AdvanceTicks(300);
  peer.Receive(5 * 1024 * 1024);
  EXPECT_EQ(peer.PeakSpeed(), 5ull * 1024 * 1024 * 1000 / 300) << "5 MiB in the 300 ms after the first byte";
  EXPECT_EQ(peer.SettledSpeed(), (65536ull + 5 * 1024 * 1024) * 1000 / 700) << "judged since the last sample";
  peer.Stop();
  platform::AdvanceTicks(100);
  EXPECT_EQ(peer.PeakSpeed(), 5ull * 1024 * 1024 * 1000 / 300) << "the last request's rate, once idle";
  peer.StartDownload(nullptr);
  platform::AdvanceTicks(200);
  peer.Receive(1000);
  EXPECT_EQ(peer.LatencyMs(), 200u) << "the shortest round trip seen";
}

}  // namespace
