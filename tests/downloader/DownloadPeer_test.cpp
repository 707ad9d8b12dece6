// Speed sampling of a source with the manual tick clock.
#include "downloader/DownloadPeer.h"

#include <gtest/gtest.h>

#include "commonlib/base/TickCount.h"

namespace {

class TestPeer : public CDownloadPeer {
 public:
  TestPeer() : CDownloadPeer("/tmp/x.lmdt") {}
  bool StartDownload(BlockRecord*) override { return true; }
  bool Stop() override { return true; }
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

}  // namespace
