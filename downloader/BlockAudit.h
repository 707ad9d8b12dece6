// CBlockAudit: the blocks of a data file as a block list sees them. A block is checked
// once all of its bytes are booked; until its verdict comes it is pending, and nothing
// past it counts as verified (the whole-file hash must not read it yet). The audit
// remembers which sources wrote each block so that a block failing its SHA-256 names
// the sources to blame: the one source that wrote it, or, for a block two sources
// shared after a take-over, any of them that shares a second bad block. It does no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "downloader/BlockList.h"
#include "downloader/ByteRange.h"
#include "downloader/RangeList.h"

class CBlockAudit {
 public:
  // A block that failed its check: its bytes go back to the gap list, and the sources
  // (by serial) that are to be dropped for it.
  struct BadBlock {
    uint32_t index = 0;
    ByteRange range{};
    std::vector<uint64_t> drop;
  };

  // Without a list nothing is audited and every booked byte counts as verified.
  void SetList(std::shared_ptr<const CBlockList> list);
  bool Active() const { return list_ != nullptr; }
  const std::shared_ptr<const CBlockList>& List() const { return list_; }

  // Forgets every verdict and writer: nothing is verified.
  void Reset();
  // `gaps` widened to whole blocks: a block only partly on disk is fetched whole, so
  // that every byte of a block comes from the sources of this run.
  RangeList WholeBlocks(const RangeList& gaps) const;
  // The blocks `gaps` leaves whole are to be checked before they are trusted (a resume);
  // they become pending. Returns their indexes.
  std::vector<uint32_t> PendPresent(const RangeList& gaps);
  // `source` wrote [first, last], which is now booked (`gaps` no longer holds it).
  // Returns the blocks this completes; they become pending.
  std::vector<uint32_t> Booked(uint64_t first, uint64_t last, uint64_t source, const RangeList& gaps);
  // The verdict on a pending block. A match makes it verified; otherwise the block is
  // unchecked again, and the sources to blame are named. Verdicts on blocks that are
  // not pending (the audit was reset meanwhile) are ignored: nullopt, as for a match.
  std::optional<BadBlock> Verdict(uint32_t index, bool matches);

  // `source` wrote blocks still waiting for their verdicts and none of its blocks has
  // passed yet: it gets no more work until one verdict is in, so that a source lying
  // from its first answer costs one run, not every run it could start meanwhile.
  bool OnProbation(uint64_t source) const;

  // Every byte below this is verified (the file's size when all of it is).
  uint64_t VerifiedEnd() const;
  bool AllVerified() const;

 private:
  enum class State : uint8_t { kUnchecked, kPending, kVerified };

  bool WholeIn(uint32_t index, const RangeList& gaps) const;
  std::vector<uint64_t> Blame(const std::vector<uint64_t>& writers);

  std::shared_ptr<const CBlockList> list_;
  std::vector<State> states_;
  // The first block that is not verified.
  uint32_t verifiedPrefix_ = 0;
  // Writers of the blocks not verified yet; 0 stands for bytes found on disk.
  std::map<uint32_t, std::vector<uint64_t>> writers_;
  // Sources that shared a bad block with another one.
  std::map<uint64_t, int> suspicions_;
  // Sources with at least one block that passed its check.
  std::map<uint64_t, bool> proven_;
};
