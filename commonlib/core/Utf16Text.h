// Utf16Text: the UTF-8 <-> UTF-16LE conversions of the value type's binary encoding,
// and the key order of its objects (plain UTF-16 code-unit order over UTF-8 text).
// Kept in core so the value type depends on nothing above it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// UTF-16LE bytes of `text`; invalid UTF-8 sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);
// UTF-8 text of `units` UTF-16LE code units at `data`; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const char* data, size_t units);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD (what a conversion to
// UTF-16 and back gives).
std::string ToValidUtf8(std::string_view text);
// <0, 0, >0 as `a` sorts before, equal to or after `b` when both are compared as
// UTF-16 code units. Distinct byte strings never compare equal.
int CompareUtf16Order(std::string_view a, std::string_view b);

}  // namespace core
