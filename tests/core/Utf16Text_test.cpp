// UTF-8 / UTF-16LE conversions and the UTF-16 key order of the value type.
#include "commonlib/core/Utf16Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Units(std::initializer_list<unsigned> units) {
  std::string out;
  for (unsigned u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace

TEST(Utf16Text, Utf8ToUtf16) {
  struct {
    std::string utf8;
    std::string utf16;
  } cases[] = {
      {"", ""},
      {"a", Units({0x61})},
      {"\xC3\xA9", Units({0xE9})},
      {"\xE4\xB8\xAD", Units({0x4E2D})},
      {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
      {std::string("\0", 1), Units({0})},
      {"\xFF", Units({0xFFFD})},                          // not a lead byte
      {"\xC3", Units({0xFFFD})},                          // cut short
      {"\xC0\xAF", Units({0xFFFD, 0xFFFD})},              // overlong
      {"\xED\xA0\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})},  // encoded surrogate
      {"\xD5"
       "e",
       Units({0xFFFD, 0x65})},  // a bad continuation never swallows the next byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Utf8ToUtf16Le(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(core::Utf8ToUtf16Le(core::ToValidUtf8(c.utf8)), c.utf16) << c.utf8;
  }
}

TEST(Utf16Text, Utf16ToUtf8) {
  struct {
    std::string utf16;
    std::string utf8;
  } cases[] = {
      {Units({0x61, 0x4E2D}), "a\xE4\xB8\xAD"},
      {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {Units({0xD83D}), "\xEF\xBF\xBD"},  // lone lead surrogate
      {Units({0xDE00, 0x61}),
       "\xEF\xBF\xBD"
       "a"},  // lone trail surrogate
      {Units({0xD83D, 0x61}),
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Utf16LeToUtf8(c.utf16.data(), c.utf16.size() / 2), c.utf8);
}

TEST(Utf16Text, OrderFollowsUtf16CodeUnits) {
  const char* ascending[] = {"",
                             "A",
                             "Z",
                             "a",
                             "ab",
                             "b",
                             "\xC3\xA9",
                             "\xED\x9F\xBF" /* U+D7FF */,
                             "\xF0\x9F\x98\x80" /* U+1F600: D83D DE00 */,
                             "\xEF\xBC\xA1" /* U+FF21 */,
                             "\xFF" /* invalid bytes sort last */};
  const size_t n = sizeof ascending / sizeof ascending[0];
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      int expected = i < j ? -1 : i > j ? 1 : 0;
      int actual = core::CompareUtf16Order(ascending[i], ascending[j]);
      EXPECT_EQ(actual < 0 ? -1 : actual > 0 ? 1 : 0, expected) << i << " vs " << j;
    }
  }
  // Distinct invalid texts never compare equal, so no object entry is lost.
  EXPECT_NE(core::CompareUtf16Order("\xFF", "\xFE"), 0);
  EXPECT_NE(core::CompareUtf16Order("\xC3", "\xC4"), 0);
}
