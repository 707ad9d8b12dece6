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

uint64_t CRunScheduler::TotalSpeed(const SourceList& sources) {
  uint64_t measured = 0;
  size_t known = 0;
  for (const auto& s : sources) {
    if (const uint32_t speed = s->PeakSpeed(); speed != 0) {
      measured += speed;
      ++known;
    }
  }
  if (known == 0) return 0;
  return measured + measured / known * (sources.size() - known);
}

uint64_t CRunScheduler::RunLengthFor(const CDownloadPeer& source, const SourceList& sources) const {
  if (!source.IsHttp()) return kOtherBlockSize;
  // Checked against a block list, a source's first request is one block: one that lies
  // from its first answer costs that block, not a first run's worth.
  if (audit_.Active() && !source.HasDelivered()) return kHttpBlockSize;
  const uint64_t length =
      RunLength(source.PeakSpeed(), PendingBytes(), TotalSpeed(sources), sources.size(), source.LatencyMs());
  return hashing_ ? std::min(length, kMaxHashedRunBytes) : length;
}

CRunScheduler::Decision CRunScheduler::NextRun(const SourceList& sources, uint32_t now) const {
  auto idle = std::find_if(sources.begin(), sources.end(), [this, now](const auto& s) { return MayStart(*s, now); });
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

bool CRunScheduler::Stalled(const CDownloadPeer& source, const SourceList& sources, uint32_t now) {
  if (!source.IsBusy() || source.QuietMs(now) < kStallMs) return false;
  return std::any_of(sources.begin(), sources.end(), [&source, now](const auto& other) {
    return other.get() != &source && other->LastByteTick() != 0 && now - other->LastByteTick() < kStallMs;
  });
}

uint32_t CRunScheduler::JudgedSpeed(const CDownloadPeer& source, const SourceList& sources, uint32_t now) {
  if (Stalled(source, sources, now)) return 0;
  const bool freshRequest = now - source.RequestTick() < kStallMs;
  return freshRequest ? source.PeakSpeed() : source.RecentSpeed();
}

std::optional<CRunScheduler::Decision> CRunScheduler::TakeOver(const SourceList& sources, uint32_t now) const {
  CDownloadPeer* taker = nullptr;
  for (const auto& s : sources) {
    if (MayStart(*s, now) && (taker == nullptr || s->SettledSpeed() > taker->SettledSpeed())) taker = s.get();
  }
  if (taker == nullptr) return std::nullopt;
  // The run due to end last goes first; a stalled one is due never.
  std::optional<Decision> best;
  double latest = -1;
  for (const auto& s : sources) {
    if (s.get() == taker) continue;
    std::optional<Decision> d = TakeOverOf(*taker, *s, sources, now);
    if (!d) continue;
    const uint32_t speed = JudgedSpeed(*s, sources, now);
    const double due = speed == 0 ? 1e300 : static_cast<double>(s->Block()->Remaining()) / speed;
    if (due <= latest) continue;
    latest = due;
    best = d;
  }
  return best;
}

std::optional<CRunScheduler::Decision> CRunScheduler::TakeOverOf(CDownloadPeer& taker, CDownloadPeer& owner,
                                                                 const SourceList& sources, uint32_t now) const {
  const BlockRecord* run = owner.Block();
  if (run == nullptr || !owner.IsBusy() || run->Remaining() == 0 || RivalOf(run) != nullptr) return std::nullopt;
  const uint64_t position = run->first + run->done;
  const uint32_t takerSpeed = taker.SettledSpeed();
  // A stalled run is taken back whole; the taker fetches a run's worth of it and the
  // rest is free for whoever is idle next.
  if (Stalled(owner, sources, now)) {
    const uint64_t last = std::min(run->last, position + RunLengthFor(taker, sources) - 1);
    Decision d{Decision::Kind::kTakeOver, &taker, ByteRange{position, last}, &owner, position};
    d.stalled = true;
    return d;
  }
  if (!owner.HasSpeedSample()) return std::nullopt;
  const uint32_t ownerSpeed = JudgedSpeed(owner, sources, now);
  if (takerSpeed == 0) {
    // A taker that has fetched before but shows no speed now was itself slow, and one
    // that lost a run would take it back: either would hand runs back and forth. A
    // fresh one may relieve a source that has stayed below the floor for a while.
    if (taker.HasDelivered() || taker.WasRelieved()) return std::nullopt;
    if (owner.SlowSince() == 0 || now - owner.SlowSince() < kStallMs) return std::nullopt;
    return Decision{Decision::Kind::kTakeOver, &taker, ByteRange{position, run->last}, &owner, position};
  }
  // A request is judged by its speed once it has had time to show it: early samples
  // hold the connection's start, and a busy machine's first second says little. Its
  // rate from its first byte on says enough for a race, where the taker is eight times
  // as fast as the best the owner has shown; a split waits for the 2 s.
  const bool judged = now - owner.RequestTick() >= kStallMs;
  if (!judged && owner.RequestRate() == 0) return std::nullopt;
  if (takerSpeed >= kSpeedFloor && takerSpeed / kEndGameFactor >= ownerSpeed) {
    return Decision{Decision::Kind::kRace, &taker, ByteRange{position, run->last}, &owner, position};
  }
  if (!judged) return std::nullopt;
  const std::optional<uint64_t> point = TakeOverPoint(*run, ownerSpeed, takerSpeed);
  if (!point) return std::nullopt;
  return Decision{Decision::Kind::kTakeOver, &taker, ByteRange{*point, run->last}, &owner, *point};
}

bool CRunScheduler::MayStart(const CDownloadPeer& source, uint32_t now) const {
  return !source.IsBusy() && !source.Resting(now) && !audit_.OnProbation(source.Serial());
}

BlockRecord* CRunScheduler::Lend(uint64_t first, uint64_t last) {
  blocks_.push_back(std::make_unique<BlockRecord>(BlockRecord{first, last, 0}));
  return blocks_.back().get();
}

void CRunScheduler::Withdraw(const BlockRecord* run) {
  std::erase_if(races_, [run](const auto& race) { return race.first == run || race.second == run; });
  blocks_.remove_if([run](const auto& b) { return b.get() == run; });
}

void CRunScheduler::Race(const BlockRecord* owner, const BlockRecord* racer) { races_.emplace_back(owner, racer); }

const BlockRecord* CRunScheduler::RivalOf(const BlockRecord* run) const {
  for (const auto& [owner, racer] : races_) {
    if (owner == run) return racer;
    if (racer == run) return owner;
  }
  return nullptr;
}

CRunScheduler::Booking CRunScheduler::Book(uint64_t first, uint64_t last, uint64_t source) {
  const uint64_t missingBefore = MissingUpTo(gaps_, last);
  SubtractRange(gaps_, first, last);
  const uint64_t bytes = missingBefore - MissingUpTo(gaps_, last);
  return Booking{ByteRange{first, last}, bytes, audit_.Booked(first, last, source, gaps_)};
}

std::optional<CRunScheduler::Booking> CRunScheduler::BookLeadingBlocks(BlockRecord& run, uint64_t source) {
  if (run.done >= run.Length()) return std::nullopt;  // the whole run is booked as it ends
  if (RivalOf(&run) != nullptr) return std::nullopt;
  const uint64_t whole = run.done / kHttpBlockSize * kHttpBlockSize;
  if (whole == 0) return std::nullopt;
  const uint64_t first = run.first;
  run.first += whole;
  run.done -= static_cast<uint32_t>(whole);
  return Book(first, first + whole - 1, source);
}

std::vector<uint32_t> CRunScheduler::NoteWriter(uint64_t first, uint64_t last, uint64_t source) {
  return audit_.Booked(first, last, source, gaps_);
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
