// Fuzz target: the profile (INI) reader over arbitrary file bytes (UTF-16 with a byte-order
// mark, UTF-8, or garbage). The first two bytes pick the buffer size; every lookup must stay
// within it and never crash.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonlib/platform/ProfileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t bufferSize = size_t(data[0]) | (size_t(data[1] & 0x0F) << 8);
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const platform::ProfileReader reader = platform::ProfileReader::FromBytes(bytes);

  static const char* const kNames[][2] = {
      {"Install", "Url"},
      {"install", "SIZE"},
      {"Install", "Md5"},
      {"LumioNet-Launcher", "InstallPath"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\LumioLauncher", "InstPath"},
      {"", ""},
      {"a", "b"},
  };
  for (const auto& name : kNames) {
    const std::string value = reader.GetString(name[0], name[1], "default  ", bufferSize);
    const qsizetype units = QString::fromStdString(value).size();
    if (bufferSize == 0 ? units != 0 : size_t(units) > bufferSize - 1) std::abort();
    std::string raw;
    reader.Lookup(name[0], name[1], raw);
    reader.HasSection(name[0]);
  }
  return 0;
}
