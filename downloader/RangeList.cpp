// Gap-list operations over inclusive 64-bit ranges.
#include "downloader/RangeList.h"

#include <algorithm>

bool AddRange(RangeList& list, uint64_t s, uint64_t e) {
  if (s > e) return false;
  for (auto it = list.begin(); it != list.end();) {
    const uint64_t rs = it->first;
    const uint64_t re = it->last;
    if (rs >= s && re <= e) {
      it = list.erase(it);
    } else if (rs >= s && rs <= e) {
      e = re;
      it = list.erase(it);
    } else if (re >= s && re <= e) {
      s = rs;
      it = list.erase(it);
    } else if (rs <= s && re >= e) {
      return false;
    } else {
      ++it;
    }
  }
  list.push_back({s, e});
  return true;
}

bool SubtractRange(RangeList& list, uint64_t s, uint64_t e) {
  if (s > e) return false;
  bool changed = false;
  for (auto it = list.begin(); it != list.end();) {
    const uint64_t rs = it->first;
    const uint64_t re = it->last;
    if (rs >= s && re <= e) {
      it = list.erase(it);
      changed = true;
    } else if (rs >= s && rs <= e) {
      it->first = e + 1;
      changed = true;
      ++it;
    } else if (re >= s && re <= e) {
      it->last = s - 1;
      changed = true;
      ++it;
    } else if (rs <= s && re >= e) {
      // [s, e] lies strictly inside: the cases above caught every touch of an end.
      it->last = s - 1;
      list.insert(std::next(it), ByteRange{e + 1, re});
      return true;
    } else {
      ++it;
    }
  }
  return changed;
}

bool NoGapUpTo(const RangeList& list, uint64_t last) {
  return std::none_of(list.begin(), list.end(),
                      [last](const ByteRange& r) { return r.first <= last || r.last <= last; });
}

uint64_t MissingUpTo(const RangeList& list, uint64_t last) {
  uint64_t sum = 0;
  for (const ByteRange& r : list) {
    if (r.first > last) continue;
    // min(e, last) - s + 1 can be 2^64 for [0, u64 max]; the cap below absorbs it.
    const uint64_t len = std::min(r.last, last) - r.first;
    const uint64_t capped = len == UINT64_MAX ? UINT64_MAX : len + 1;
    sum = (UINT64_MAX - sum < capped) ? UINT64_MAX : sum + capped;
  }
  // "limited to last + 1": for last = u64 max that bound itself is 2^64, which saturates.
  const uint64_t bound = last == UINT64_MAX ? UINT64_MAX : last + 1;
  return std::min(sum, bound);
}
