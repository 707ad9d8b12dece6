// ContentRange: parsing of the Content-Range value of a partial answer.
#include "commonlib/http/ContentRange.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace {

// Parses a Content-Range value by cutting pieces off the front of a view, then tests the result
// against the range that was asked. The Take helpers return false when their piece is missing,
// which makes Parse give nothing. "bytes 0-499/1234" yields first 0, last 499 and total 1234.
void SkipSpaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool TakeNumber(std::string_view& text, uint64_t& out) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number too large for 64 bits is refused, not clamped.
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  SkipSpaces(text);
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  SkipSpaces(text);
  return true;
}

bool TakeUnit(std::string_view& text) {
  SkipSpaces(text);
  constexpr std::string_view kUnit = "bytes";
  // Needs a character beyond the unit, which keeps the front() below valid.
  if (text.size() <= kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kUnit[i]) return false;
  }
  text.remove_prefix(kUnit.size());
  if (text.front() != ' ' && text.front() != '\t') return false;
  SkipSpaces(text);
  return true;
}

}  // namespace

std::optional<ContentRange> ContentRange::Parse(const std::string& value) {
  std::string_view text(value);
  ContentRange range;
  if (!TakeUnit(text) || !TakeNumber(text, range.first) || !TakeChar(text, '-') || !TakeNumber(text, range.last) ||
      !TakeChar(text, '/')) {
    return std::nullopt;
  }
  if (!text.empty() && text.front() == '*') {
    text.remove_prefix(1);
  } else {
    uint64_t total = 0;
    if (!TakeNumber(text, total)) return std::nullopt;
    range.total = total;
  }
  SkipSpaces(text);
  if (!text.empty() || range.first > range.last) return std::nullopt;
  // Positions count from zero: with total 1234 the highest last is 1233.
  if (range.total && range.last >= *range.total) return std::nullopt;
  return range;
}

bool ContentRange::Matches(uint64_t wantFirst, uint64_t wantLast, uint64_t expectedTotal) const {
  if (first != wantFirst || last != wantLast) return false;
  return expectedTotal == 0 || !total || *total == expectedTotal;
}

bool ContentRange::ReachesEnd(uint64_t wantFirst, uint64_t largestTotal) const {
  // An unknown total fails here, unlike in Matches. In a parsed range last is below total, so last
  // + 1 cannot wrap.
  return first == wantFirst && total && last + 1 == *total && *total <= largestTotal;
}
