// UTF-8 / UTF-16LE conversions for the value type.
#include "commonlib/core/Utf16Text.h"

#include <cstdint>

namespace core {
namespace {

// Converts text between UTF-8 and UTF-16LE and orders UTF-8 strings as their UTF-16 forms would
// sort. UTF-8 is read by one strict decoder, bypassed just for ASCII pairs in the comparison; it
// moves the position forward on failure too, so loops over bad input still end. The conversions
// write U+FFFD for what they cannot decode, while the comparison weighs invalid bytes by value and
// so keeps different strings apart.
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`; returns false for an invalid sequence (one byte is
// then consumed). Overlong forms, surrogates and values above U+10FFFF are invalid.
bool DecodeUtf8(std::string_view text, size_t& pos, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(pos);
  if (lead < 0x80) {
    cp = lead;
    ++pos;
    return true;
  }
  size_t extra = 0;
  // Smallest code point this length may carry: C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  uint32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, cp = lead & 0x07;
  } else {
    ++pos;
    return false;
  }
  // The last byte needed sits at pos + extra, so a sequence cut by the end of the text fails here,
  // before the loop could read past it.
  if (pos + extra >= text.size()) {
    ++pos;
    return false;
  }
  for (size_t i = 1; i <= extra; ++i) {
    uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      // Skips the lead byte alone, so good text behind it survives: E4 41 42 gives one failure,
      // then A and B.
      ++pos;
      return false;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += extra + 1;
  return true;
}

void AppendUnit(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// Expects a code point that is no surrogate; one would become three bytes that DecodeUtf8 rejects.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Sort weight of one decoded unit: BMP text below the surrogate block, then the
// supplementary planes (their UTF-16 lead units are D800-DBFF), then E000-FFFF.
// Invalid bytes sort after everything, by their value, so the order stays total.
uint64_t Weight(std::string_view text, size_t& pos) {
  uint8_t raw = static_cast<uint8_t>(text[pos]);
  uint32_t cp = 0;
  if (!DecodeUtf8(text, pos, cp)) return 0x1000000ull + raw;
  if (cp < 0xD800) return cp;
  // Gives 0xD800 to 0x10D7FF, below the 0x200000 base of the last block: U+1F600 weighs 0x1CE00
  // and sorts before U+FF01 at 0x20FF01, though its code point is larger.
  if (cp >= 0x10000) return 0xD800ull + (cp - 0x10000);
  return 0x200000ull + cp;
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = 0;
    if (!DecodeUtf8(text, pos, cp)) cp = kReplacement;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
      cp -= 0x10000;
      AppendUnit(out, 0xD800 | (cp >> 10));
      AppendUnit(out, 0xDC00 | (cp & 0x3FF));
    } else {
      AppendUnit(out, cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const char* data, size_t units) {
  std::string out;
  out.reserve(units);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[2 * i])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low half just used; without a matching low half, the next unit is decoded by
        // itself.
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    uint32_t cp = 0;
    if (DecodeUtf8(text, pos, cp)) {
      out.append(text.substr(start, pos - start));
    } else {
      AppendUtf8(out, kReplacement);
    }
  }
  return out;
}

int CompareUtf16Order(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[j]);
    // ASCII bytes are their own weights, so this shortcut gives the same order as Weight.
    if (x < 0x80 && y < 0x80) {
      if (x != y) return x < y ? -1 : 1;
      ++i, ++j;
      continue;
    }
    uint64_t wa = Weight(a, i);
    uint64_t wb = Weight(b, j);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  // All compared units were equal, so the longer text sorts last.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace core
