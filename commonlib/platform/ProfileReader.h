// Reader of profile (INI) files with the rules of the Windows profile API: section and key
// names compared without regard to case, the first matching section and key win, a missing
// file, section or key gives the default, and the value is cut to the caller's buffer size.
// Files may be UTF-16LE with a byte-order mark (as the descriptor is written) or UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ProfileReader {
 public:
  // Reads `path`; a missing or unreadable file reads as empty.
  explicit ProfileReader(const std::string& path);
  // Parses file content given as bytes (with or without a byte-order mark).
  static ProfileReader FromBytes(const std::string& bytes);

  bool loaded() const { return loaded_; }

  // The value of `key` in `section`, surrounding quotes removed, cut to `bufferSize` - 1
  // UTF-16 units (the profile API's buffer in characters, terminator included); when absent,
  // `defaultValue` without trailing blanks, cut the same way.
  std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                        size_t bufferSize) const;
  // The value exactly as written after "=" (trimmed, quotes kept); false when absent.
  bool Lookup(const std::string& section, const std::string& key, std::string& value) const;
  bool HasSection(const std::string& section) const;

 private:
  struct Entry {
    std::string foldedKey;
    std::u16string value;
  };
  struct Section {
    std::string foldedName;
    std::vector<Entry> entries;
  };

  ProfileReader() = default;
  void Parse(const std::string& bytes);
  const Section* FindSection(const std::string& section) const;
  const Entry* FindEntry(const std::string& section, const std::string& key) const;

  std::vector<Section> sections_;
  bool loaded_ = false;
};

// The profile API call: reads `path` anew on every call.
std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                                    size_t bufferSize, const std::string& path);

}  // namespace platform
