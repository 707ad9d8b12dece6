// Range lists: byte ranges kept in insertion order (not sorted) and disjoint. The gap
// list of a task is one; the operations keep the order in which gaps were produced,
// which is what makes a fresh download hand out blocks from the lowest offset upwards.
#pragma once

#include <cstdint>
#include <list>

#include "downloader/ByteRange.h"

using RangeList = std::list<ByteRange>;

// Adds [s, e], absorbing the ranges it overlaps. Ranges that only touch stay apart.
// False when s > e or when [s, e] lies inside an existing range (nothing added).
bool AddRange(RangeList& list, uint64_t s, uint64_t e);

// Removes [s, e] from the list, splitting a range that contains it. True if anything changed.
bool SubtractRange(RangeList& list, uint64_t s, uint64_t e);

// True when no range starts or ends at or below `last` (also for an empty list).
bool NoGapUpTo(const RangeList& list, uint64_t last);

// How many bytes of [0, last] the list covers, at most last + 1.
uint64_t MissingUpTo(const RangeList& list, uint64_t last);
