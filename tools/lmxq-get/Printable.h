// Printable: file names and URLs as lmxq-get shows them. A name taken from a URL or the
// command line may hold control characters (a line feed, an escape sequence that sets the
// terminal's title or clears its screen); shown raw, they would rewrite what the user
// reads. Each such byte is written as a C escape instead.
#pragma once

#include <string>

// `text` with every control byte (below 0x20, and 0x7f) escaped: \n, \r, \t, \e, \xNN.
std::string Printable(const std::string& text);
// A message of several lines: as Printable, but a line feed that starts an indented
// continuation line ("\n  ") stays a line feed.
std::string PrintableLines(const std::string& text);
// Whether `text` holds a control byte.
bool HasControlCharacters(const std::string& text);
