// CDownloadPeer: common state of a source and its speed sampling.
#include "downloader/DownloadPeer.h"

#include <numeric>
#include <utility>

#include "commonlib/platform/TickCount.h"

CDownloadPeer::CDownloadPeer(std::string dataFilePath)
    : dataFilePath_(std::move(dataFilePath)), sampleTick_(platform::TickCount()) {}

uint32_t CDownloadPeer::SampleSpeed() {
  if (sampleTick_ == 0) return 0;
  const uint32_t now = platform::TickCount();
  const uint32_t elapsed = now - sampleTick_;
  sampleTick_ = now;
  const double rate = elapsed == 0 ? 0.0 : static_cast<double>(bytesSinceSample_) / elapsed;
  bytesSinceSample_ = 0;
  samples_.push_back(rate * 1000.0);
  if (samples_.size() > kMaxSamples) samples_.pop_front();
  const double sum = std::accumulate(samples_.begin(), samples_.end(), 0.0);
  averageSpeed_ = static_cast<uint32_t>(sum / static_cast<double>(samples_.size()));
  return averageSpeed_;
}

void CDownloadPeer::MarkFirstStart() {
  if (firstStartTick_ == 0) firstStartTick_ = platform::TickCount();
}
