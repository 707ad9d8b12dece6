// Read-only registry store. The machine registry the installer consults is an INI file (the
// `registry_file` setting): a section per key path such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\LumioLauncher", an entry per value written
// "Name=REG_SZ:text", "Name=REG_EXPAND_SZ:text" or "Name=REG_DWORD:number". Types are kept,
// so callers can insist on REG_SZ. Key paths and value names ignore letter case.
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/platform/ProfileReader.h"

namespace platform {

enum class RegistryType {
  Sz,        // REG_SZ
  ExpandSz,  // REG_EXPAND_SZ
  Dword,     // REG_DWORD
  Other,     // any other or no type prefix; `text` holds the entry as written
};

struct RegistryValue {
  RegistryType type = RegistryType::Other;
  std::string text;    // the string data (REG_SZ, REG_EXPAND_SZ, Other)
  uint32_t dword = 0;  // REG_DWORD data
};

class Registry {
 public:
  static constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";

  // Reads the store in `file`; a missing file is an empty registry.
  explicit Registry(const std::string& file);
  // The store named by the `registry_file` setting.
  static Registry FromSettings();

  // The key "root\subKey" exists (has a section).
  bool KeyExists(const std::string& root, const std::string& subKey) const;
  // Reads value `name` of key "root\subKey". False when the key or value is absent or a
  // REG_DWORD is not a 32-bit number (decimal or 0x hexadecimal).
  bool QueryValue(const std::string& root, const std::string& subKey, const std::string& name,
                  RegistryValue& out) const;

 private:
  ProfileReader store_;
};

}  // namespace platform
