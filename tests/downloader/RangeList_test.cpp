// Gap-list operations: merging, splitting, completeness and coverage, including the
// extremes of the 64-bit range.
#include "downloader/RangeList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t kMax = UINT64_MAX;

// Keeps the ranges in the order given. The tests compare whole lists with ==, so every expected
// list pins the order of its entries as well as their bounds.
RangeList L(std::vector<ByteRange> v) { return RangeList(v.begin(), v.end()); }

// Bounds s and e are both inclusive. The result column is not "the list changed": adding 0-9 to a
// list that holds exactly 0-9 expects true, while 2-3 strictly inside it expects false.
struct AddCase {
  const char* name;
  RangeList before;
  uint64_t s, e;
  bool result;
  RangeList after;
};

// Ranges merge only when they share a byte, and the union moves to the end of the list. Adding
// 9-20 to 0-9 and 20-29 shares bytes 9 and 20 and gives 0-29, whereas 10-20 beside 0-9 stays a
// separate entry.
TEST(RangeListTest, AddRangeTable) {
  const std::vector<AddCase> cases = {
      {"into empty", {}, 0, 9, true, L({{0, 9}})},
      {"single byte", {}, 5, 5, true, L({{5, 5}})},
      {"reversed input", L({{0, 9}}), 9, 0, false, L({{0, 9}})},
      {"overlap two, merged goes last", L({{0, 9}, {20, 29}}), 5, 15, true, L({{20, 29}, {0, 15}})},
      {"touching stays apart", L({{0, 9}}), 10, 20, true, L({{0, 9}, {10, 20}})},
      {"touching below stays apart", L({{10, 20}}), 0, 9, true, L({{10, 20}, {0, 9}})},
      {"already covered", L({{0, 9}}), 2, 3, false, L({{0, 9}})},
      {"equal range covered", L({{0, 9}}), 0, 9, true, L({{0, 9}})},
      {"swallows several", L({{1, 2}, {4, 5}, {30, 40}, {7, 8}}), 0, 10, true, L({{30, 40}, {0, 10}})},
      {"bridges two", L({{0, 9}, {20, 29}}), 9, 20, true, L({{0, 29}})},
      {"extends upwards", L({{0, 9}}), 5, 50, true, L({{0, 50}})},
      {"extends downwards", L({{10, 20}}), 0, 15, true, L({{0, 20}})},
      {"full 64-bit range", {}, 0, kMax, true, L({{0, kMax}})},
      {"top byte", L({{0, 9}}), kMax, kMax, true, L({{0, 9}, {kMax, kMax}})},
      {"merge at top", L({{kMax - 9, kMax}}), kMax - 20, kMax - 5, true, L({{kMax - 20, kMax}})},
      {"inside full range", L({{0, kMax}}), 100, 200, false, L({{0, kMax}})},
  };
  for (const auto& c : cases) {
    // AddRange edits its argument in place, so each case works on a copy of the const table row.
    RangeList list = c.before;
    EXPECT_EQ(AddRange(list, c.s, c.e), c.result) << c.name;
    EXPECT_EQ(list, c.after) << c.name;
  }
}

struct SubCase {
  const char* name;
  RangeList before;
  uint64_t s, e;
  bool result;
  RangeList after;
};

// Unlike a merge, a split leaves both pieces where the old entry stood. The rows at 0 and kMax
// cover cuts with no piece left on one side, where s - 1 or e + 1 would wrap around.
TEST(RangeListTest, SubtractRangeTable) {
  const std::vector<SubCase> cases = {
      {"split keeps order", L({{0, 99}}), 10, 19, true, L({{0, 9}, {20, 99}})},
      {"split in the middle of a list", L({{200, 300}, {0, 99}, {500, 600}}), 10, 19, true,
       L({{200, 300}, {0, 9}, {20, 99}, {500, 600}})},
      {"empty list", {}, 0, 9, false, {}},
      {"reversed input", L({{0, 99}}), 19, 10, false, L({{0, 99}})},
      {"no overlap", L({{0, 9}}), 10, 20, false, L({{0, 9}})},
      {"whole range", L({{0, 9}}), 0, 9, true, {}},
      {"wider than range", L({{5, 9}}), 0, 100, true, {}},
      {"cut head", L({{0, 99}}), 0, 49, true, L({{50, 99}})},
      {"cut tail", L({{0, 99}}), 50, 99, true, L({{0, 49}})},
      {"cut head past start", L({{10, 99}}), 0, 19, true, L({{20, 99}})},
      {"spans several", L({{0, 9}, {20, 29}, {40, 49}}), 5, 44, true, L({{0, 4}, {45, 49}})},
      {"single byte out of middle", L({{0, 2}}), 1, 1, true, L({{0, 0}, {2, 2}})},
      {"full range, cut start", L({{0, kMax}}), 0, 0, true, L({{1, kMax}})},
      {"full range, cut top", L({{0, kMax}}), kMax, kMax, true, L({{0, kMax - 1}})},
      {"full range, middle", L({{0, kMax}}), 1, kMax - 1, true, L({{0, 0}, {kMax, kMax}})},
      {"everything", L({{0, kMax}}), 0, kMax, true, {}},
  };
  for (const auto& c : cases) {
    RangeList list = c.before;
    EXPECT_EQ(SubtractRange(list, c.s, c.e), c.result) << c.name;
    EXPECT_EQ(list, c.after) << c.name;
  }
}

TEST(RangeListTest, NoGapUpTo) {
  const RangeList list = L({{100, 199}});
  EXPECT_TRUE(NoGapUpTo(list, 99));
  EXPECT_FALSE(NoGapUpTo(list, 100));
  EXPECT_TRUE(NoGapUpTo({}, 0));
  EXPECT_TRUE(NoGapUpTo({}, kMax));
  EXPECT_FALSE(NoGapUpTo(L({{0, 0}}), 0));
  // The gap at byte 0 is the second entry, so looking at the front of the list alone would give
  // the wrong answer.
  EXPECT_FALSE(NoGapUpTo(L({{500, 600}, {0, 9}}), 0));
  EXPECT_FALSE(NoGapUpTo(L({{0, kMax}}), kMax));
  EXPECT_TRUE(NoGapUpTo(L({{kMax, kMax}}), kMax - 1));
}

TEST(RangeListTest, MissingUpTo) {
  EXPECT_EQ(MissingUpTo({}, 99), 0u);
  EXPECT_EQ(MissingUpTo(L({{0, 99}}), 99), 100u);
  EXPECT_EQ(MissingUpTo(L({{0, 99}}), 49), 50u);
  // Both ends count and order does not matter: 50-59 gives 10 bytes and 0-9 another 10.
  EXPECT_EQ(MissingUpTo(L({{50, 99}, {0, 9}}), 59), 20u);
  EXPECT_EQ(MissingUpTo(L({{60, 99}}), 59), 0u);
  EXPECT_EQ(MissingUpTo(L({{0, 0}}), 0), 1u);
  EXPECT_EQ(MissingUpTo(L({{0, kMax}}), 999), 1000u);
  EXPECT_EQ(MissingUpTo(L({{0, kMax}}), kMax), kMax);  // 2^64 saturates
  EXPECT_EQ(MissingUpTo(L({{kMax - 9, kMax}}), kMax), 10u);
}

// A gap list built by random adds and subtracts always agrees with a byte map.
TEST(RangeListTest, MatchesByteMapUnderRandomOperations) {
  constexpr int kSize = 200;
  unsigned seed = 12345;
  auto next = [&seed]() {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    // Unsigned overflow wraps by definition, and the shift drops the low bits, which have short
    // periods in such a generator.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % kSize;
  };
  for (int round = 0; round < 50; ++round) {
    RangeList list;
    std::vector<bool> bytes(kSize, false);
    for (int op = 0; op < 40; ++op) {
      uint64_t a = next(), b = next();
      // Reversed bounds are refused and would leave both the list and the map untouched, wasting
      // the step.
      if (a > b) std::swap(a, b);
      const bool add = next() % 2 == 0;
      if (add) {
        AddRange(list, a, b);
      } else {
        SubtractRange(list, a, b);
      }
      // In the map, true means missing, so an add sets the bytes and a subtract clears them.
      for (uint64_t i = a; i <= b; ++i) bytes[i] = add;
      std::vector<bool> fromList(kSize, false);
      for (const auto& r : list) {
        // An inverted entry would mark no bytes below, so comparing the maps alone would not
        // reveal it.
        ASSERT_LE(r.first, r.last);
        for (uint64_t i = r.first; i <= r.last; ++i) {
          // Marking a byte twice looks the same as once, so overlaps need their own check;
          // MissingUpTo could otherwise count such bytes double.
          ASSERT_FALSE(fromList[i]) << "ranges overlap at " << i;
          fromList[i] = true;
        }
      }
      ASSERT_EQ(fromList, bytes);
      const uint64_t upTo = next();
      uint64_t expected = 0;
      for (uint64_t i = 0; i <= upTo; ++i) expected += bytes[i];
      ASSERT_EQ(MissingUpTo(list, upTo), expected);
      ASSERT_EQ(NoGapUpTo(list, upTo),
                expected == 0 && std::none_of(list.begin(), list.end(), [&](auto& r) { return r.last <= upTo; }));
    }
  }
}

}  // namespace
