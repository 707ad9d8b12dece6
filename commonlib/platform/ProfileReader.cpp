// Profile (INI) reader (see ProfileReader.h). Qt does the text decoding and the Unicode
// case folding that the profile API applies to names.
#include "commonlib/platform/ProfileReader.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// Turns the bytes of a profile into sections of key and value entries once, then answers lookups
// from that parsed copy. The path constructor and FromBytes both lead to Parse, which is what
// fills the sections the lookups search. Names go through the same trimming and case folding when
// parsed and when asked for, so a plain string comparison is enough to match them. Values stay in
// UTF-16 because GetString measures the buffer in UTF-16 units; they become UTF-8 only when handed
// out.
std::string Fold(const QString& name) { return name.trimmed().toCaseFolded().toStdString(); }
std::string Fold(const std::string& name) { return Fold(QString::fromUtf8(name)); }

// The byte-order mark selects the decoding and is dropped, since a mark left in front of "[" would
// keep the first header from being recognised. Without a mark the bytes are read as UTF-8.
QString Decode(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    // The division drops an odd byte at the end, so 7 bytes give (7 - 2) / 2 = 2 units and the
    // loop never reads past the data.
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    return QString::fromStdU16String(units);
  }
  if (bytes.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t((data[2 + 2 * i] << 8) | data[3 + 2 * i]);
    return QString::fromStdU16String(units);
  }
  if (bytes.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    return QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
  }
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// At most `units` UTF-16 units, never ending inside a surrogate pair.
std::u16string CutUnits(const std::u16string& text, size_t units) {
  if (text.size() <= units) return text;
  size_t end = units;
  // A unit count that falls between the halves of a pair gives up the first half too: cutting to 3
  // when unit 3 is a high surrogate returns 2 units.
  if (end > 0 && QChar::isHighSurrogate(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string ToUtf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

}  // namespace

ProfileReader::ProfileReader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returning before Parse leaves loaded_ false, which tells a file that cannot be opened from an
  // empty one; an empty file is parsed and counts as loaded.
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  Parse(bytes);
}

ProfileReader ProfileReader::FromBytes(const std::string& bytes) {
  ProfileReader reader;
  reader.Parse(bytes);
  return reader;
}

void ProfileReader::Parse(const std::string& bytes) {
  loaded_ = true;
  const QString text = Decode(bytes);
  Section* current = nullptr;
  for (const QString& rawLine : text.split(QRegularExpression("\r\n|\r|\n"))) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      // The last "]" closes the name, so "[a]b]" names the section "a]b". A line with "[" but no
      // "]" falls through and is stored as an ordinary entry of the current section.
      const qsizetype close = line.lastIndexOf(u']');
      if (close > 0) {
        sections_.push_back(Section{Fold(line.mid(1, close - 1)), {}});
        // The pointer stays valid because sections_ grows only in the statement above, after which
        // it is set anew.
        current = &sections_.back();
        continue;
      }
    }
    if (!current) continue;  // lines before the first section belong to no section
    const qsizetype equals = line.indexOf(u'=');
    // Only the first "=" separates, so "a = b=c" has the key "a" and the value "b=c". A line
    // without "=" becomes a key with an empty value.
    const QString key = equals < 0 ? line : line.left(equals);
    const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
    current->entries.push_back(Entry{Fold(key), value.toStdU16String()});
  }
}

const ProfileReader::Section* ProfileReader::FindSection(const std::string& section) const {
  const std::string folded = Fold(section);
  for (const Section& candidate : sections_) {
    if (candidate.foldedName == folded) return &candidate;
  }
  return nullptr;
}

const ProfileReader::Entry* ProfileReader::FindEntry(const std::string& section, const std::string& key) const {
  // Only the first section of that name is searched, as the profile API does.
  const Section* found = FindSection(section);
  if (!found) return nullptr;
  const std::string folded = Fold(key);
  for (const Entry& entry : found->entries) {
    if (entry.foldedKey == folded) return &entry;
  }
  return nullptr;
}

bool ProfileReader::HasSection(const std::string& section) const { return FindSection(section) != nullptr; }

bool ProfileReader::Lookup(const std::string& section, const std::string& key, std::string& value) const {
  const Entry* entry = FindEntry(section, key);
  if (!entry) return false;
  // Written only on success; when the entry is absent the caller's string keeps what it held.
  value = ToUtf8(entry->value);
  return true;
}

std::string ProfileReader::GetString(const std::string& section, const std::string& key,
                                     const std::string& defaultValue, size_t bufferSize) const {
  // Must come before the subtraction below, which would wrap to a huge size for a zero buffer.
  if (bufferSize == 0) return {};
  const size_t room = bufferSize - 1;
  const Entry* entry = FindEntry(section, key);
  if (!entry) {
    std::u16string fallback = QString::fromUtf8(defaultValue).toStdU16String();
    while (fallback.size() > 1 && fallback.back() == u' ') fallback.pop_back();
    return ToUtf8(CutUnits(fallback, room));
  }
  std::u16string value = entry->value;
  // A value in matching quotes loses them; the closing one only when it fits the buffer.
  const bool quoted = value.size() > 1 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0];
  if (quoted) value.erase(0, 1);
  std::u16string cut = CutUnits(value, room);
  // Value "abc" in quotes is 4 units here, as its opening quote is already gone. With room for 4
  // the closing quote is reached and removed; with room for 3 the cut has already dropped it, and
  // popping would lose the "c".
  if (quoted && cut.size() == value.size()) cut.pop_back();
  return ToUtf8(cut);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize, const std::string& path) {
  return ProfileReader(path).GetString(section, key, defaultValue, bufferSize);
}

}  // namespace platform
