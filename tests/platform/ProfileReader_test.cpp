// The profile (INI) reader: encodings, case-insensitive names, first match, defaults, cuts.
#include "commonlib/platform/ProfileReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"

namespace {

// Gives the reader one INI text in three forms and expects the same answers from each. kDescriptor
// holds the text and CheckLookups the expected answers, so those tests differ only in the bytes:
// as they stand, with a UTF-8 mark and bare line feeds, or as a UTF-16 file on disk made with this
// helper. It writes each unit low byte first after the mark, so U becomes 55 00. The remaining
// tests cover a missing file, cuts at surrogate pairs and odd lines with inputs of their own.
std::string Utf16LeWithBom(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  }
  return bytes;
}

// The blank after the address, the lone quote and the repeated names are test data with rows in
// CheckLookups; tidying them here would empty those checks.
const char* const kDescriptor =
    "; package descriptor\r\n"
    "[Install]\r\n"
    "Url = http://127.0.0.1/lminstaller.exe \r\n"
    "Size=1048576\r\n"
    "Md5=\"0CC175B9C0F1B6A831C399E269772661\"\r\n"
    "Version='1.2'\r\n"
    "Note=\"only opening\r\n"
    "Empty=\r\n"
    "url=second-match-ignored\r\n"
    "Title=岚禾星桥\r\n"
    "\r\n"
    "[install]\r\n"
    "Extra=in-a-later-section-of-the-same-name\r\n"
    "[Other]\r\n"
    "Url=other\r\n";

struct LookupCase {
  const char* section;
  const char* key;
  const char* defaultValue;
  // Counts UTF-16 units including a terminator, as a Windows caller would, so at most buffer - 1
  // units come back and 0 or 1 gives an empty text.
  size_t buffer;
  const char* expected;
};

void CheckLookups(const platform::ProfileReader& reader) {
  // Quotes are removed before the cut: Md5 with buffer 5 gives 0CC1, not a quote and three digits,
  // and 33 is just enough for all 32. A default is cut in the same way, so abcdef with 4 gives
  // abc.
  const LookupCase cases[] = {
      {"Install", "Url", "", 2048, "http://127.0.0.1/lminstaller.exe"},
      {"INSTALL", "URL", "", 2048, "http://127.0.0.1/lminstaller.exe"},  // names ignore case
      {"install", "url", "", 2048, "http://127.0.0.1/lminstaller.exe"},  // first key wins
      {"Install", "Size", "", 2048, "1048576"},
      {"Install", "Md5", "", 2048, "0CC175B9C0F1B6A831C399E269772661"},  // quotes removed
      {"Install", "Version", "", 2048, "1.2"},
      {"Install", "Note", "", 2048, "\"only opening"},  // unmatched quote kept
      {"Install", "Empty", "dflt", 2048, ""},           // present but empty: no default
      {"Install", "Title", "", 2048, "岚禾星桥"},
      {"Install", "Extra", "none", 2048, "none"},  // only the first section of a name counts
      {"Install", "Missing", "0", 2048, "0"},
      {"Install", "Missing", "pad   ", 2048, "pad"},  // default loses trailing blanks
      {"Nowhere", "Url", "fallback", 2048, "fallback"},
      {"Other", "Url", "", 2048, "other"},
      {"Install", "Size", "", 5, "1048"},  // cut to buffer - 1 characters
      {"Install", "Size", "", 1, ""},
      {"Install", "Size", "", 0, ""},
      {"Install", "Title", "", 3, "岚禾"},  // characters, not bytes
      {"Install", "Md5", "", 5, "0CC1"},
      {"Install", "Md5", "", 33, "0CC175B9C0F1B6A831C399E269772661"},
      {"Install", "Missing", "abcdef", 4, "abc"},
      {"Install", "; package descriptor", "c", 64, "c"},  // comment lines are no keys
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(reader.GetString(c.section, c.key, c.defaultValue, c.buffer), c.expected)
        << c.section << "/" << c.key << " buffer " << c.buffer;
  }
}

TEST(ProfileReaderTest, Utf8Text) {
  const platform::ProfileReader reader = platform::ProfileReader::FromBytes(kDescriptor);
  EXPECT_TRUE(reader.loaded());
  CheckLookups(reader);
}

TEST(ProfileReaderTest, Utf8WithBomAndBareLineFeeds) {
  std::string text = "\xEF\xBB\xBF";
  for (const char* p = kDescriptor; *p; ++p) {
    // Dropping each carriage return leaves bare line feeds, and the expected values stay the same.
    if (*p != '\r') text += *p;
  }
  CheckLookups(platform::ProfileReader::FromBytes(text));
}

TEST(ProfileReaderTest, Utf16LeFileWithBom) {
  const std::u16string text = QString::fromUtf8(kDescriptor).toStdU16String();
  const testsupport::TempDir dir("ini");
  const std::string path = dir.File("xqinstall_1.ini");
  std::ofstream(path, std::ios::binary) << Utf16LeWithBom(text);
  const platform::ProfileReader reader(path);
  EXPECT_TRUE(reader.loaded());
  CheckLookups(reader);
  // The free function takes the path and does the whole lookup in one call, with the same case
  // rule.
  EXPECT_EQ(platform::GetPrivateProfileString("install", "SIZE", "", 2048, path), "1048576");
}

TEST(ProfileReaderTest, MissingFileGivesDefaults) {
  const platform::ProfileReader reader("/nonexistent/LumioLaucher.ini");
  // Only loaded() reveals the missing file; a lookup just falls back to its default.
  EXPECT_FALSE(reader.loaded());
  EXPECT_EQ(reader.GetString("LumioNet-Launcher", "InstallPath", "", 2048), "");
  EXPECT_EQ(platform::GetPrivateProfileString("a", "b", "d", 2048, "/nonexistent/x.ini"), "d");
}

TEST(ProfileReaderTest, SurrogatePairsAreNeverSplit) {
  // The value is a, one character of four UTF-8 bytes that takes two UTF-16 units, and z.
  const platform::ProfileReader reader = platform::ProfileReader::FromBytes("[s]\nk=a\xF0\x9F\x98\x80z\n");
  EXPECT_EQ(reader.GetString("s", "k", "", 2), "a");
  EXPECT_EQ(reader.GetString("s", "k", "", 3), "a");  // the pair does not fit in one unit
  // Three units are available: a and the whole pair fit, and z is cut off.
  EXPECT_EQ(reader.GetString("s", "k", "", 4), "a\xF0\x9F\x98\x80");
}

TEST(ProfileReaderTest, OddLines) {
  const platform::ProfileReader reader = platform::ProfileReader::FromBytes(
      "orphan=before any section\n[ Spaced ]\n  key  =  v = w  \nflag\n[broken\nk2=x\n");
  // A key ahead of the first header belongs to no section, and an empty section name does not
  // reach it either.
  EXPECT_EQ(reader.GetString("", "orphan", "d", 64), "d");
  // Blanks around the header name, key and value are dropped. The line splits at its first equals
  // sign, so the second one stays in the value.
  EXPECT_EQ(reader.GetString("spaced", "KEY", "", 64), "v = w");
  // A line without an equals sign counts as a key that is present but empty, so the default is not
  // used.
  EXPECT_EQ(reader.GetString("Spaced", "flag", "d", 64), "");
  EXPECT_EQ(reader.GetString("Spaced", "k2", "", 64), "x");  // "[broken" is no section header
  std::string raw;
  // Lookup takes no default or size and tells by its result whether the key exists.
  EXPECT_TRUE(reader.Lookup("SPACED", "key", raw));
  EXPECT_EQ(raw, "v = w");
  EXPECT_FALSE(reader.Lookup("Spaced", "nothing", raw));
  EXPECT_TRUE(reader.HasSection("spaced"));
  EXPECT_FALSE(reader.HasSection("broken"));
}

}  // namespace
