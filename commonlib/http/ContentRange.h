// ContentRange: the byte range a 206 answer says it carries ("bytes first-last/total",
// total "*" when the server does not tell), and whether it is the range that was asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ContentRange {
 public:
  // The header's value; nothing when it is not a well-formed satisfied range.
  static std::optional<ContentRange> Parse(const std::string& value);

  // Same first and last byte as asked, and the total `expectedTotal` unless that is 0
  // (unknown) or the server sent "*".
  bool Matches(uint64_t first, uint64_t last, uint64_t expectedTotal) const;
  // The answer to "bytes=first-" of a file whose size is not known yet: from `first` to
  // the end of a file that names its total, of at most `largestTotal` bytes.
  bool ReachesEnd(uint64_t first, uint64_t largestTotal) const;

  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> total;
};
