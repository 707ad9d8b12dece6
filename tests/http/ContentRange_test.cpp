// The Content-Range of a partial answer: what parses, and when it is the asked range.
#include "commonlib/http/ContentRange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ContentRangeTest, ParsesSatisfiedRangesOnly) {
  struct Case {
    std::string value;
    bool parses;
    uint64_t first, last;
    std::optional<uint64_t> total;
  };
  const std::vector<Case> cases = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"BYTES 5-5/*", true, 5, 5, std::nullopt},
      {"bytes  10-19/ 20 ", true, 10, 19, 20},
      {"bytes 0-99/99", false, 0, 0, {}},  // last byte beyond the total
      {"bytes 9-1/100", false, 0, 0, {}},
      {"bytes */100", false, 0, 0, {}},  // an unsatisfied range carries no bytes
      {"bytes=0-99/100", false, 0, 0, {}},
      {"items 0-99/100", false, 0, 0, {}},
      {"bytes 0-99", false, 0, 0, {}},
      {"bytes 0-99/100x", false, 0, 0, {}},
      {"bytes -1-99/100", false, 0, 0, {}},
      {"bytes 0-18446744073709551616/*", false, 0, 0, {}},
      {"", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const std::optional<ContentRange> range = ContentRange::Parse(c.value);
    ASSERT_EQ(range.has_value(), c.parses) << c.value;
    if (!range) continue;
    EXPECT_EQ(range->first, c.first) << c.value;
    EXPECT_EQ(range->last, c.last) << c.value;
    EXPECT_EQ(range->total, c.total) << c.value;
  }
}

TEST(ContentRangeTest, MatchesOnlyTheAskedRangeAndTotal) {
  const ContentRange known = *ContentRange::Parse("bytes 4096-8191/10000");
  const ContentRange unknown = *ContentRange::Parse("bytes 4096-8191/*");
  EXPECT_TRUE(known.Matches(4096, 8191, 10000));
  EXPECT_TRUE(known.Matches(4096, 8191, 0));  // the task's size unknown
  EXPECT_FALSE(known.Matches(0, 4095, 10000));
  EXPECT_FALSE(known.Matches(4096, 8190, 10000));
  EXPECT_FALSE(known.Matches(4096, 8191, 9000));
  EXPECT_TRUE(unknown.Matches(4096, 8191, 10000));
  EXPECT_FALSE(unknown.Matches(4095, 8191, 10000));
}

// "bytes=0-" of a file whose size is not known yet: the answer must reach the end of a
// file that names its total, and a total too big to be written here is refused.
TEST(ContentRangeTest, AnAnswerToTheEndNamesATotalThatFits) {
  const struct {
    const char* value;
    uint64_t first;
    uint64_t largest;
    bool reaches;
  } cases[] = {
      {"bytes 0-1023/1024", 0, UINT64_MAX, true},
      {"bytes 0-0/1", 0, UINT64_MAX, true},
      {"bytes 4096-9999/10000", 4096, UINT64_MAX, true},
      {"bytes 0-1022/1024", 0, UINT64_MAX, false},  // short of the end
      {"bytes 1-1023/1024", 0, UINT64_MAX, false},  // another start
      {"bytes 0-1023/*", 0, UINT64_MAX, false},     // no total: the size stays unknown
      {"bytes 0-1023/1024", 0, 1024, true},
      {"bytes 0-1024/1025", 0, 1024, false},  // over the largest file this process may write
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentRange::Parse(c.value)->ReachesEnd(c.first, c.largest), c.reaches) << c.value;
  }
}

}  // namespace
