// CDownloadPeer: common state of a source and its speed sampling.
#include "downloader/DownloadPeer.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <utility>

#include "commonlib/base/TickCount.h"
#include "downloader/BlockRecord.h"

namespace {
std::atomic<uint64_t> g_lastSerial{0};
}  // namespace

CDownloadPeer::CDownloadPeer(std::string dataFilePath)
    : dataFilePath_(std::move(dataFilePath)), serial_(++g_lastSerial), sampleTick_(platform::TickCount()) {}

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

uint64_t CDownloadPeer::LowerBlockEnd(uint64_t end) {
  if (block_ == nullptr) return end;
  const uint64_t applied = std::min(std::max(end, block_->first + block_->done), block_->last + 1);
  if (applied > block_->first) block_->last = applied - 1;
  block_->requestLast = block_->last;
  return applied;
}

uint64_t CDownloadPeer::RaiseBlockEnd(uint64_t last) {
  if (block_ == nullptr) return last;
  block_->last = std::max(block_->last, std::min(last, block_->requestLast));
  return block_->last;
}

void CDownloadPeer::ReleaseBlock() {
  Stop();
  block_ = nullptr;
  busy_ = false;
}

uint32_t CDownloadPeer::RateSinceSample(uint32_t minBytes) const {
  const uint32_t elapsed = platform::TickCount() - sampleTick_;
  // A few milliseconds hold one burst of the socket's buffer, not a speed, unless it is
  // `minBytes` or more.
  if (sampleTick_ == 0 || elapsed == 0 || (elapsed < kMinRateWindowMs && bytesSinceSample_ < minBytes)) {
    return 0;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bytesSinceSample_} * 1000 / elapsed, UINT32_MAX));
}

uint32_t CDownloadPeer::BestSample() const {
  return samples_.empty() ? 0 : static_cast<uint32_t>(*std::max_element(samples_.begin(), samples_.end()));
}

uint32_t CDownloadPeer::RequestRate() const {
  if (firstByteTick_ == 0) return 0;
  const uint32_t elapsed = (busy_ ? platform::TickCount() : lastByteTick_) - firstByteTick_;
  if (elapsed == 0 || (elapsed < kMinRateWindowMs && requestBytes_ < kMinRateBytes)) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(requestBytes_ * 1000 / elapsed, UINT32_MAX));
}

// A megabyte in a few milliseconds is a fast source: it is known by it before its
// first sample. The rate of its request counts from its first byte: a long link's
// round trip before it is no slowness of the source.
uint32_t CDownloadPeer::PeakSpeed() const {
  return std::max({BestSample(), RateSinceSample(kMinRateBytes), RequestRate()});
}

uint32_t CDownloadPeer::SettledSpeed() const { return std::max(BestSample(), RateSinceSample(UINT32_MAX)); }

uint32_t CDownloadPeer::RecentSpeed() const {
  const size_t kept = std::min(samples_.size(), kRecentSamples);
  const double recent =
      kept == 0 ? 0.0 : *std::max_element(samples_.end() - static_cast<std::ptrdiff_t>(kept), samples_.end());
  return std::max(static_cast<uint32_t>(recent), RateSinceSample(kMinRateBytes));
}

uint32_t CDownloadPeer::QuietMs(uint32_t now) const {
  if (!busy_) return 0;
  // Compared as a difference: the tick count wraps.
  const bool byteSinceRequest = lastByteTick_ != 0 && static_cast<int32_t>(lastByteTick_ - requestTick_) > 0;
  return now - (byteSinceRequest ? lastByteTick_ : requestTick_);
}

void CDownloadPeer::SetBusy(bool busy) {
  if (busy && !busy_) requestTick_ = platform::TickCount();
  busy_ = busy;
}

void CDownloadPeer::CountBytes(uint32_t bytes) {
  if (bytes == 0) return;
  const uint32_t now = platform::TickCount();
  const bool firstOfRequest = lastByteTick_ == 0 || static_cast<int32_t>(lastByteTick_ - requestTick_) <= 0;
  if (busy_ && firstOfRequest) {
    const uint32_t latency = std::max<uint32_t>(now - requestTick_, 1);
    latencyMs_ = latencyMs_ == 0 ? latency : std::min(latencyMs_, latency);
    firstByteTick_ = now;
    requestBytes_ = 0;
  } else if (busy_) {
    // The first chunk landed at the window's start: only what came after it is a rate.
    requestBytes_ += bytes;
  }
  bytesSinceSample_ += bytes;
  delivered_ += bytes;
  lastByteTick_ = now;
}

void CDownloadPeer::MarkFirstStart() {
  if (firstStartTick_ == 0) firstStartTick_ = platform::TickCount();
}
