// CBlockAudit: block states, their writers, and who is blamed for a bad block.
#include "downloader/BlockAudit.h"

#include <algorithm>

// Takes each block of a file from unchecked through pending to verified and records which sources
// wrote it. PendPresent and Booked turn complete blocks pending and return their indexes; Verdict
// then marks a block verified, or resets it and names the sources to drop. Writer 0 stands for
// bytes found on disk and is never blamed. A block is complete when no range in gaps touches it.
void CBlockAudit::SetList(std::shared_ptr<const CBlockList> list) {
  list_ = std::move(list);
  Reset();
}

void CBlockAudit::Reset() {
  states_.assign(list_ ? list_->BlockCount() : 0, State::kUnchecked);
  verifiedPrefix_ = 0;
  writers_.clear();
  suspicions_.clear();
  proven_.clear();
}

RangeList CBlockAudit::WholeBlocks(const RangeList& gaps) const {
  if (!Active()) return gaps;
  RangeList whole;
  for (const ByteRange& gap : gaps) {
    // With blocks of 100 bytes, a gap of 150 to 220 touches blocks 1 and 2 and grows to 100 to
    // 299.
    const uint32_t first = list_->BlockOf(gap.first);
    const uint32_t last = list_->BlockOf(std::min(gap.last, list_->FileSize() - 1));
    AddRange(whole, list_->BlockOffset(first), list_->BlockOffset(last) + list_->BlockLength(last) - 1);
  }
  return whole;
}

bool CBlockAudit::WholeIn(uint32_t index, const RangeList& gaps) const {
  const uint64_t first = list_->BlockOffset(index);
  const uint64_t last = first + list_->BlockLength(index) - 1;
  // Two inclusive ranges overlap when each begins no later than the other ends.
  return std::none_of(gaps.begin(), gaps.end(), [&](const ByteRange& g) { return g.first <= last && g.last >= first; });
}

std::vector<uint32_t> CBlockAudit::PendPresent(const RangeList& gaps) {
  std::vector<uint32_t> pend;
  for (uint32_t i = 0; i < states_.size(); ++i) {
    if (states_[i] != State::kUnchecked || !WholeIn(i, gaps)) continue;
    states_[i] = State::kPending;
    writers_[i] = {0};
    pend.push_back(i);
  }
  return pend;
}

std::vector<uint32_t> CBlockAudit::Booked(uint64_t first, uint64_t last, uint64_t source, const RangeList& gaps) {
  std::vector<uint32_t> pend;
  // Refusing first >= FileSize() also covers an empty file, where FileSize() - 1 on the next line
  // would wrap around.
  if (!Active() || first > last || first >= list_->FileSize()) return pend;
  last = std::min(last, list_->FileSize() - 1);
  for (uint32_t i = list_->BlockOf(first); i <= list_->BlockOf(last); ++i) {
    if (states_[i] != State::kUnchecked) continue;
    std::vector<uint64_t>& writers = writers_[i];
    if (std::find(writers.begin(), writers.end(), source) == writers.end()) writers.push_back(source);
    if (!WholeIn(i, gaps)) continue;
    states_[i] = State::kPending;
    pend.push_back(i);
  }
  return pend;
}

std::vector<uint64_t> CBlockAudit::Blame(const std::vector<uint64_t>& writers) {
  std::vector<uint64_t> sources;
  std::copy_if(writers.begin(), writers.end(), std::back_inserter(sources), [](uint64_t s) { return s != 0; });
  // Bytes found on disk may be the bad part: no source alone is to blame then.
  const bool alone = sources.size() == 1 && writers.size() == 1;
  std::vector<uint64_t> drop;
  for (uint64_t s : sources) {
    // A sole writer is dropped at once. Otherwise each source gains one suspicion per bad block
    // and is dropped from its second on.
    if (alone || ++suspicions_[s] >= 2) drop.push_back(s);
  }
  return drop;
}

std::optional<CBlockAudit::BadBlock> CBlockAudit::Verdict(uint32_t index, bool matches) {
  if (index >= states_.size() || states_[index] != State::kPending) return std::nullopt;
  const std::vector<uint64_t> writers = std::move(writers_[index]);
  // After a mismatch the block is written again, and its new writers must not be mixed with the
  // old ones.
  writers_.erase(index);
  if (matches) {
    for (uint64_t writer : writers) proven_[writer] = true;
    // Verdicts may come in any order: if block 1 is verified before block 0, the prefix stays 0
    // and then jumps to 2.
    states_[index] = State::kVerified;
    while (verifiedPrefix_ < states_.size() && states_[verifiedPrefix_] == State::kVerified) ++verifiedPrefix_;
    return std::nullopt;
  }
  states_[index] = State::kUnchecked;
  const uint64_t first = list_->BlockOffset(index);
  return BadBlock{index, ByteRange{first, first + list_->BlockLength(index) - 1}, Blame(writers)};
}

bool CBlockAudit::OnProbation(uint64_t source) const {
  // One verified block that a source helped to write ends its probation until the next Reset.
  if (!Active() || proven_.count(source) != 0) return false;
  for (const auto& [index, writers] : writers_) {
    if (states_[index] == State::kPending && std::find(writers.begin(), writers.end(), source) != writers.end()) {
      return true;
    }
  }
  return false;
}

uint64_t CBlockAudit::VerifiedEnd() const {
  // Without a list there is nothing to wait for, so the end is unlimited.
  if (!Active()) return UINT64_MAX;
  return verifiedPrefix_ < states_.size() ? list_->BlockOffset(verifiedPrefix_) : list_->FileSize();
}

bool CBlockAudit::AllVerified() const { return !Active() || verifiedPrefix_ == states_.size(); }
