// Control characters escaped for the terminal.
#include "Printable.h"

#include <cstdio>

namespace {

// Copies text byte by byte and replaces control bytes with visible escapes; both public converters
// share Escape and differ just in whether an indented continuation line keeps its line feed.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case 0x1b:
      out += "\\e";
      return;
    default: {
      // Room for the backslash, the x, two digits and the terminator: 0x07 becomes \x07.
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
}

std::string Escape(const std::string& text, bool keepContinuations) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control bytes.
    const auto c = static_cast<unsigned char>(text[i]);
    // At the last byte i + 1 equals the size, which compare accepts; the empty rest does not
    // match, so a final line feed is escaped.
    if (!IsControl(c) || (keepContinuations && c == '\n' && text.compare(i + 1, 2, "  ") == 0)) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(const std::string& text) { return Escape(text, false); }

std::string PrintableLines(const std::string& text) { return Escape(text, true); }

bool HasControlCharacters(const std::string& text) {
  for (char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}
