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

void CRunScheduler::SizeFound(uint64_t size) {
  size_ = size;
  gaps_.clear();
  if (size != 0) AddRange(gaps_, 0, size - 1);
  for (const auto& run : blocks_) {
    run->last = std::min(run->last, size - 1);
    run->requestLast = std::min(run->requestLast, size - 1);
  }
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

CRunScheduler::Measured CRunScheduler::MeasuredSpeeds(const SourceList& sources) {
  Measured measured;
  for (const auto& s : sources) {
    if (const uint32_t speed = s->PeakSpeed(); speed != 0) {
      measured.sum += speed;
      ++measured.count;
    }
  }
  return measured;
}

uint32_t CRunScheduler::MeanSpeed(const SourceList& sources) {
  const Measured measured = MeasuredSpeeds(sources);
  return measured.count == 0 ? 0 : static_cast<uint32_t>(measured.sum / measured.count);
}

uint64_t CRunScheduler::TotalSpeed(const SourceList& sources) {
  const Measured measured = MeasuredSpeeds(sources);
  if (measured.count == 0) return 0;
  return measured.sum + measured.sum / measured.count * (sources.size() - measured.count);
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
  // A source that lost a run to another one comes after the others: free bytes are
  // often the rest of a run just dropped, and it would be handed back what it lost.
  auto idle = std::find_if(sources.begin(), sources.end(),
                           [this, now](const auto& s) { return MayStart(*s, now) && !s->WasRelieved(); });
  if (idle == sources.end()) {
    idle = std::find_if(sources.begin(), sources.end(), [this, now](const auto& s) { return MayStart(*s, now); });
  }
  if (idle == sources.end()) return {};
  if (std::optional<Decision> d = FreeRun(**idle, sources, now)) return *d;
  return TakeOver(sources, now).value_or(Decision{});
}

CDownloadPeer* CRunScheduler::ReachingInto(const ByteRange& free, const SourceList& sources) {
  for (const auto& s : sources) {
    const BlockRecord* run = s->Block();
    if (s->IsBusy() && run != nullptr && run->last + 1 == free.first && run->requestLast >= free.first) return s.get();
  }
  return nullptr;
}

std::optional<CRunScheduler::Decision> CRunScheduler::FreeRun(CDownloadPeer& source, const SourceList& sources,
                                                              uint32_t now) const {
  const RangeList free = FreeRanges(gaps_, blocks_);
  if (free.empty()) return std::nullopt;
  const uint64_t length = RunLengthFor(source, sources);
  // A hashed file is fetched front to back in short runs (the hash follows the booked
  // prefix), and a source's first run checked against a block list ends with its block.
  const bool spread = !hashing_ && source.IsHttp();
  const bool extend = spread && !(audit_.Active() && !source.HasDelivered());
  const auto runAt = [&](uint64_t first, const ByteRange& range) {
    Decision d;
    d.kind = Decision::Kind::kFreeRun;
    d.source = &source;
    d.range = ByteRange{first, std::min(range.last, first + length - 1)};
    d.requestLast = extend ? range.last : d.range.last;
    return d;
  };
  for (const ByteRange& r : free) {
    if (!spread || ReachingInto(r, sources) == nullptr) return runAt(r.first, r);
  }
  // Every free stretch lies ahead of a running request: join the one due to end last.
  const Stretch latest = LatestStretch(free, sources, now);
  if (latest.ownerSpeed == 0) return TakeStalledStretch(source, latest, length, extend);
  const uint64_t pending = PendingBytes();
  const uint64_t total = TotalSpeed(sources);
  const uint32_t joinSpeed = source.PeakSpeed() != 0 ? source.PeakSpeed() : std::max<uint32_t>(MeanSpeed(sources), 1);
  const uint64_t share = total == 0 ? pending / std::max<size_t>(sources.size(), 1)
                                    : static_cast<uint64_t>(static_cast<double>(pending) * joinSpeed / total);
  // Where both finish together may lie inside the owner's run, once its request has had
  // the time to show its speed and is in no race: the owner's run is cut there.
  const BlockRecord& run = *latest.owner->Block();
  const bool judged = Since(latest.owner->RequestTick(), now) >= kStallMs && RivalOf(&run) == nullptr;
  const ByteRange reach{judged ? latest.position : latest.free.first, latest.free.last};
  const std::optional<uint64_t> point =
      JoinPoint(latest.position, reach, latest.ownerSpeed, joinSpeed, share, RequestCostMs(source.LatencyMs()));
  if (!point) return std::nullopt;
  if (*point >= latest.free.first) return runAt(*point, latest.free);
  Decision d{Decision::Kind::kTakeOver, &source, ByteRange{*point, 0}, latest.owner, *point};
  d.range.last = std::min(latest.free.last, *point + length - 1);
  d.requestLast = extend ? latest.free.last : d.range.last;
  return d;
}

CRunScheduler::Stretch CRunScheduler::LatestStretch(const RangeList& free, const SourceList& sources,
                                                    uint32_t now) const {
  const uint32_t mean = std::max<uint32_t>(MeanSpeed(sources), 1);
  Stretch latest;
  double latestDue = -1;
  for (const ByteRange& r : free) {
    CDownloadPeer* owner = ReachingInto(r, sources);
    // 0 is a stalled owner's speed; an owner that has shown none yet counts at the mean.
    uint32_t speed = JudgedSpeed(*owner, sources, now);
    if (speed == 0 && !Stalled(*owner, sources, now)) speed = mean;
    const uint64_t position = owner->Block()->first + owner->Block()->done;
    const double due = speed == 0 ? 1e300 : static_cast<double>(r.last + 1 - position) / speed;
    if (due <= latestDue) continue;
    latestDue = due;
    latest = Stretch{r, owner, position, speed};
  }
  return latest;
}

CRunScheduler::Decision CRunScheduler::TakeStalledStretch(CDownloadPeer& source, const Stretch& stretch,
                                                          uint64_t length, bool extend) {
  Decision d{Decision::Kind::kTakeOver, &source, ByteRange{stretch.position, 0}, stretch.owner, stretch.position};
  d.range.last = std::min(stretch.free.last, stretch.position + length - 1);
  d.requestLast = extend ? stretch.free.last : d.range.last;
  d.stalled = true;
  return d;
}

std::optional<uint64_t> CRunScheduler::Extension(const BlockRecord& run, const CDownloadPeer& source,
                                                 const SourceList& sources) const {
  if (hashing_ || !run.Extendable() || !source.IsBusy() || source.Block() != &run || RivalOf(&run) != nullptr ||
      audit_.OnProbation(source.Serial())) {
    return std::nullopt;
  }
  const uint64_t position = run.first + std::min<uint64_t>(run.done, run.Length());
  const uint64_t want = std::max(RunLengthFor(source, sources), 2 * kHttpBlockSize);
  if (run.last + 1 - position >= want) return std::nullopt;
  const RangeList free = FreeRanges(gaps_, blocks_);
  const auto next =
      std::find_if(free.begin(), free.end(), [&run](const ByteRange& r) { return r.first == run.last + 1; });
  if (next == free.end()) return std::nullopt;
  const uint64_t target = (position + want + kHttpBlockSize - 1) / kHttpBlockSize * kHttpBlockSize - 1;
  return std::min({next->last, run.requestLast, target});
}

uint32_t CRunScheduler::Since(uint32_t tick, uint32_t now) const {
  // Compared as a difference: the tick count wraps.
  const bool resumedLater = judgeFrom_ != 0 && static_cast<int32_t>(judgeFrom_ - tick) > 0;
  return now - (resumedLater ? judgeFrom_ : tick);
}

bool CRunScheduler::Stalled(const CDownloadPeer& source, const SourceList& sources, uint32_t now) const {
  if (!source.IsBusy() || Since(now - source.QuietMs(now), now) < kStallMs) return false;
  return std::any_of(sources.begin(), sources.end(), [&source, now](const auto& other) {
    return other.get() != &source && other->LastByteTick() != 0 && now - other->LastByteTick() < kStallMs;
  });
}

uint32_t CRunScheduler::JudgedSpeed(const CDownloadPeer& source, const SourceList& sources, uint32_t now) const {
  if (Stalled(source, sources, now)) return 0;
  const bool freshRequest = Since(source.RequestTick(), now) < kStallMs;
  return freshRequest ? source.PeakSpeed() : source.RecentSpeed();
}

std::optional<CRunScheduler::Decision> CRunScheduler::TakeOver(const SourceList& sources, uint32_t now) const {
  // The fastest idle source takes over; a CDN that has fetched nothing yet comes first,
  // as it was switched in because the others are slow.
  const auto rank = [](const CDownloadPeer& s) {
    return std::make_pair(s.IsCdn() && !s.HasDelivered(), s.SettledSpeed());
  };
  CDownloadPeer* taker = nullptr;
  for (const auto& s : sources) {
    if (MayStart(*s, now) && (taker == nullptr || rank(*s) > rank(*taker))) taker = s.get();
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
  if (takerSpeed == 0 && taker.IsCdn() && !taker.HasDelivered()) {
    // The CDN was switched in because the others are too slow: it races the rest of the
    // run due last beside its owner rather than wait for that one to fall below the
    // floor, and the faster of the two keeps it.
    return Decision{Decision::Kind::kRace, &taker, ByteRange{position, run->last}, &owner, position};
  }
  if (takerSpeed == 0) {
    // A taker that has fetched before but shows no speed now was itself slow, and one
    // that lost a run would take it back: either would hand runs back and forth. A
    // fresh one may relieve a source that has stayed below the floor for a while.
    if (taker.HasDelivered() || taker.WasRelieved()) return std::nullopt;
    if (owner.SlowSince() == 0 || Since(owner.SlowSince(), now) < kStallMs) return std::nullopt;
    return Decision{Decision::Kind::kTakeOver, &taker, ByteRange{position, run->last}, &owner, position};
  }
  // A request is judged by its speed once it has had time to show it: early samples
  // hold the connection's start, and a busy machine's first second says little. Its
  // rate from its first byte on says enough for a race, where the taker is eight times
  // as fast as the best the owner has shown; a split waits for the 2 s.
  const bool judged = Since(owner.RequestTick(), now) >= kStallMs;
  if (!judged && owner.RequestRate() == 0) return std::nullopt;
  if (takerSpeed >= kSpeedFloor && takerSpeed / kEndGameFactor >= ownerSpeed) {
    return Decision{Decision::Kind::kRace, &taker, ByteRange{position, run->last}, &owner, position};
  }
  if (!judged) return std::nullopt;
  const std::optional<uint64_t> point = TakeOverPoint(*run, ownerSpeed, takerSpeed, RequestCostMs(taker.LatencyMs()));
  if (!point) return std::nullopt;
  return Decision{Decision::Kind::kTakeOver, &taker, ByteRange{*point, run->last}, &owner, *point};
}

bool CRunScheduler::MayStart(const CDownloadPeer& source, uint32_t now) const {
  return !source.IsBusy() && !source.Resting(now) && !audit_.OnProbation(source.Serial());
}

BlockRecord* CRunScheduler::Lend(uint64_t first, uint64_t last, uint64_t requestLast) {
  blocks_.push_back(std::make_unique<BlockRecord>(BlockRecord{first, last, 0, std::max(last, requestLast)}));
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

std::optional<CRunScheduler::Booking> CRunScheduler::KeepWritten(const BlockRecord& run, uint64_t source) {
  if (RivalOf(&run) != nullptr) return std::nullopt;
  const uint64_t written = std::min<uint64_t>(run.done, run.Length());
  if (written == 0) return std::nullopt;
  return Book(run.first, run.first + written - 1, source);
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
    } else if (Since(s->SlowSince(), now) >= kSpeedFloorMs) {
      slow.push_back(s.get());
    }
  }
  // A slow download beats none: the last source stays unless the CDN can replace it.
  std::vector<CDownloadPeer*> dropped;
  size_t left = static_cast<size_t>(
      std::count_if(sources.begin(), sources.end(), [](const auto& s) { return s->IsBusy() || !s->WasRelieved(); }));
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
