// Read-only registry store over an INI file (see Registry.h).
#include "commonlib/platform/Registry.h"

#include <cerrno>
#include <cstdlib>

#include "commonlib/platform/Settings.h"

namespace platform {

namespace {

// Presents a parsed profile as registry keys and values: a key path is a section name, and an
// entry's prefix carries the type of the value. QueryValue looks the entry up, splits prefix from
// data and converts numbers. It assigns the caller's result only at the end, so a failed query
// leaves it unchanged.
std::string KeyPath(const std::string& root, const std::string& subKey) {
  return subKey.empty() ? root : root + "\\" + subKey;
}

bool ParseDword(const std::string& text, uint32_t& out) {
  // strtoull would skip a leading blank and accept a sign, turning "-1" into a huge number, so
  // these are refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the text choose its base: "16" and "0x10" both give 16, while a leading zero means
  // octal, so "010" gives 8.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFULL) return false;
  out = uint32_t(value);
  return true;
}

}  // namespace

Registry::Registry(const std::string& file) : store_(file) {}

Registry Registry::FromSettings() { return Registry(Settings::Current().RegistryFile()); }

bool Registry::KeyExists(const std::string& root, const std::string& subKey) const {
  return store_.HasSection(KeyPath(root, subKey));
}

bool Registry::QueryValue(const std::string& root, const std::string& subKey, const std::string& name,
                          RegistryValue& out) const {
  std::string raw;
  if (!store_.Lookup(KeyPath(root, subKey), name, raw)) return false;
  static const struct {
    const char* prefix;
    RegistryType type;
  } kTypes[] = {
      {"REG_SZ:", RegistryType::Sz},
      {"REG_EXPAND_SZ:", RegistryType::ExpandSz},
      {"REG_DWORD:", RegistryType::Dword},
  };
  RegistryValue value;
  value.text = raw;
  for (const auto& kind : kTypes) {
    // The prefix must match in exact letter case; without a match the type stays Other and the
    // text keeps the whole entry.
    if (!raw.starts_with(kind.prefix)) continue;
    value.type = kind.type;
    value.text = raw.substr(std::string(kind.prefix).size());
    break;
  }
  if (value.type == RegistryType::Dword) {
    if (!ParseDword(value.text, value.dword)) return false;
    value.text.clear();
  }
  out = value;
  return true;
}

}  // namespace platform
