// CRunScheduler: run selection and sizing, take-over, booking and the speed floor.
#include "downloader/RunScheduler.h"

#include <algorithm>

#include "downloader/TaskCodes.h"

uint32_t SpeedFloor(uint32_t taskSpeed) { return std::max(kSpeedFloor, taskSpeed / 100); }

void CRunScheduler::Forget() {
  gaps_.clear();
  blocks_.clear();
  audit_.Reset();
  known_ = false;
}

void CRunScheduler::MarkAllMissing() {
  Forget();
  if (size_ != 0) AddRange(gaps_, 0, size_ - 1);
  known_ = true;
}

void CRunScheduler::Restore(RangeList gaps) {
  Forget();
  gaps_ = audit_.WholeBlocks(gaps);
  known_ = true;
}

bool CRunScheduler::IsComplete() const {
  return known_ && size_ != 0 && NoGapUpTo(gaps_, size_ - 1) && audit_.AllVerified();
}

std::optional<CBlockAudit::BadBlock> CRunScheduler::Verdict(uint32_t index, bool matches) {
  std::optional<CBlockAudit::BadBlock> bad = audit_.Verdict(index, matches);
  if (bad) AddRange(gaps_, bad->range.first, bad->range.last);
  return bad;
}

uint64_t CRunScheduler::PendingBytes() const {
  uint64_t pending = 0;
  for (const ByteRange& r : FreeRanges(gaps_, blocks_)) pending += r.last - r.first + 1;
  for (const auto& b : blocks_) pending += b->Remaining();
  return pending;
}

uint64_t CRunScheduler::RunLengthFor(const CDownloadPeer& source, const SourceList& sources) const {
  if (!source.IsHttp()) return kOtherBlockSize;
  uint64_t totalSpeed = 0;
  for (const auto& s : sources) totalSpeed += s->PeakSpeed();
  const uint64_t length = RunLength(source.PeakSpeed(), PendingBytes(), totalSpeed, sources.size());
  return hashing_ ? std::min(length, kMaxHashedRunBytes) : length;
}

CRunScheduler::Decision CRunScheduler::NextRun(const SourceList& sources, uint32_t now) const {
  auto idle = std::find_if(sources.begin(), sources.end(), [](const auto& s) { return !s->IsBusy(); });
  if (idle == sources.end()) return {};
  BlockRecord run;
  if (SelectEmptyBlock(gaps_, blocks_, RunLengthFor(**idle, sources), run)) {
    Decision d;
    d.kind = Decision::Kind::kFreeRun;
    d.source = idle->get();
    d.range = ByteRange{run.first, run.last};
    return d;
  }
  return TakeOver(sources, now).value_or(Decision{});
}

std::optional<CRunScheduler::Decision> CRunScheduler::TakeOver(const SourceList& sources, uint32_t now) const {
  CDownloadPeer* taker = nullptr;
  for (const auto& s : sources) {
    if (!s->IsBusy() && (taker == nullptr || s->PeakSpeed() > taker->PeakSpeed())) taker = s.get();
  }
  if (taker == nullptr) return std::nullopt;
  // Peaks on both sides: sources of the same speed compare as equal whatever their
  // bursts, and neither an idle taker's decayed mean nor a burst not yet sampled counts.
  const uint32_t takerSpeed = taker->PeakSpeed();
  std::optional<Decision> best;
  double slowestEta = -1;
  for (const auto& s : sources) {
    const BlockRecord* run = s->Block();
    if (s.get() == taker || run == nullptr || !s->IsBusy() || !s->HasSpeedSample()) continue;
    // A taker of unknown speed only relieves a source that has stalled for a while.
    if (takerSpeed == 0 && (s->SlowSince() == 0 || now - s->SlowSince() < kStallMs)) continue;
    const uint32_t slowSpeed = s->PeakSpeed();
    const std::optional<uint64_t> point = TakeOverPoint(*run, slowSpeed, takerSpeed);
    const double eta = static_cast<double>(run->Remaining()) / std::max<uint32_t>(slowSpeed, 1);
    if (!point || eta <= slowestEta) continue;
    slowestEta = eta;
    best = Decision{Decision::Kind::kTakeOver, taker, ByteRange{*point, run->last}, s.get(), *point};
  }
  return best;
}

BlockRecord* CRunScheduler::Lend(uint64_t first, uint64_t last) {
  blocks_.push_back(std::make_unique<BlockRecord>(BlockRecord{first, last, 0}));
  return blocks_.back().get();
}

void CRunScheduler::Withdraw(const BlockRecord* run) {
  blocks_.remove_if([run](const auto& b) { return b.get() == run; });
}

bool CRunScheduler::WithdrawCovering(uint64_t first, uint64_t last) {
  const size_t before = blocks_.size();
  blocks_.remove_if([first, last](const auto& b) { return b->first <= first && b->last >= last; });
  return blocks_.size() != before;
}

CRunScheduler::Booking CRunScheduler::Book(uint64_t first, uint64_t last, uint64_t source) {
  SubtractRange(gaps_, first, last);
  return Booking{ByteRange{first, last}, audit_.Booked(first, last, source, gaps_)};
}

std::optional<CRunScheduler::Booking> CRunScheduler::BookLeadingBlocks(BlockRecord& run, uint64_t source) {
  if (run.done >= run.Length()) return std::nullopt;  // the whole run is booked as it ends
  const uint64_t whole = run.done / kHttpBlockSize * kHttpBlockSize;
  if (whole == 0) return std::nullopt;
  const uint64_t first = run.first;
  run.first += whole;
  run.done -= static_cast<uint32_t>(whole);
  return Book(first, first + whole - 1, source);
}

std::vector<CDownloadPeer*> CRunScheduler::BelowFloor(const SourceList& sources, uint32_t now, uint32_t taskSpeed,
                                                      bool cdnAvailable) const {
  const uint32_t floor = SpeedFloor(taskSpeed);
  std::vector<CDownloadPeer*> slow;
  for (const auto& s : sources) {
    if (!s->IsBusy() || s->AverageSpeed() >= floor) {
      s->SetSlowSince(0);
    } else if (s->SlowSince() == 0) {
      s->SetSlowSince(now);
    } else if (now - s->SlowSince() >= kSpeedFloorMs) {
      slow.push_back(s.get());
    }
  }
  // A slow download beats none: the last source stays unless the CDN can replace it.
  std::vector<CDownloadPeer*> dropped;
  size_t left = sources.size();
  for (CDownloadPeer* s : slow) {
    if (left > 1) {
      --left;
    } else if (cdnAvailable) {
      cdnAvailable = false;  // the CDN source takes the last one's place
    } else {
      break;
    }
    dropped.push_back(s);
  }
  return dropped;
}
