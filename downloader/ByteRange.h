// A byte range of a file: first and last byte, both inclusive.
#pragma once

#include <cstdint>

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;

  // Length of the range; 0 stands for the full 2^64 (the range [0, 2^64 - 1]).
  uint64_t Length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};
