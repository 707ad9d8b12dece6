// The read-only registry store: value types, case rules and malformed entries.
#include "commonlib/platform/Registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commonlib/platform/Settings.h"
#include "tests/support/TempDir.h"

namespace {

// Checks the registry store against a small INI file that the fixture writes anew for each test. A
// section name joins root and key path with a backslash, and a value carries its type before the
// first colon, so a query has to match the one and split the other. A table covers the value
// types; the other tests cover key names, a missing file and the way from the current settings to
// the store. That last one replaces shared settings and puts the earlier ones back.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ + "/registry.ini";
    // The stream is a temporary, so the text is written out and the file closed before a test
    // opens it. Each doubled backslash is a single one in the file.
    std::ofstream(file_) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LumioLauncher]\n"
                            "InstPath=REG_SZ:/opt/Lumio Launcher\n"
                            "Expand=REG_EXPAND_SZ:%HOME%/Lumio\n"
                            "Count=REG_DWORD:42\n"
                            "Mask=REG_DWORD:0xFFFFFFFF\n"
                            "TooBig=REG_DWORD:0x100000000\n"
                            "Negative=REG_DWORD:-1\n"
                            "NotNumber=REG_DWORD:abc\n"
                            "Blob=REG_BINARY:00ff\n"
                            "Untyped=/opt/x\n"
                            "EmptySz=REG_SZ:\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                            "InstPath=REG_EXPAND_SZ:/opt/other\n";
  }

  // Must stay ahead of dir_, which is initialised from it.
  testsupport::TempDir tmp_{"reg"};
  std::string dir_ = tmp_.Path();
  std::string file_;
};

struct ValueCase {
  const char* name;
  // False also covers entries that are in the file but malformed; type, text and dword are then
  // not compared.
  bool found;
  platform::RegistryType type;
  const char* text;
  uint32_t dword;
};

TEST_F(RegistryTest, ValuesKeepTheirTypes) {
  using platform::RegistryType;
  const platform::Registry registry(file_);
  // 0x100000000 is one more than 32 bits can hold, and -1 and abc are no unsigned numbers, so
  // these three count as missing. An unknown or absent type is still found, as Other, with the
  // whole text kept, prefix included.
  const ValueCase cases[] = {
      {"InstPath", true, RegistryType::Sz, "/opt/Lumio Launcher", 0},
      {"instpath", true, RegistryType::Sz, "/opt/Lumio Launcher", 0},
      {"Expand", true, RegistryType::ExpandSz, "%HOME%/Lumio", 0},
      {"Count", true, RegistryType::Dword, "", 42},
      {"Mask", true, RegistryType::Dword, "", 0xFFFFFFFFu},
      {"TooBig", false, RegistryType::Other, "", 0},
      {"Negative", false, RegistryType::Other, "", 0},
      {"NotNumber", false, RegistryType::Other, "", 0},
      {"Blob", true, RegistryType::Other, "REG_BINARY:00ff", 0},
      {"Untyped", true, RegistryType::Other, "/opt/x", 0},
      {"EmptySz", true, RegistryType::Sz, "", 0},
      {"Missing", false, RegistryType::Other, "", 0},
  };
  for (const ValueCase& c : cases) {
    platform::RegistryValue value;
    // A marker that shows two things: a failed query leaves the output alone, and a successful
    // number query clears the text.
    value.text = "unchanged";
    ASSERT_EQ(registry.QueryValue(platform::Registry::kLocalMachine, "SOFTWARE\\LumioLauncher", c.name, value), c.found)
        << c.name;
    if (!c.found) {
      EXPECT_EQ(value.text, "unchanged") << c.name;
      continue;
    }
    EXPECT_EQ(value.type, c.type) << c.name;
    EXPECT_EQ(value.text, c.text) << c.name;
    EXPECT_EQ(value.dword, c.dword) << c.name;
  }
}

TEST_F(RegistryTest, KeysIgnoreCaseAndStayApart) {
  const platform::Registry registry(file_);
  EXPECT_TRUE(registry.KeyExists("HKEY_LOCAL_MACHINE", "software\\lumiolauncher"));
  // The root is part of the key, so the same path under another root does not exist.
  EXPECT_FALSE(registry.KeyExists("HKEY_CURRENT_USER", "SOFTWARE\\LumioLauncher"));
  platform::RegistryValue value;
  // Both sections have an InstPath; the type checked next shows that this one came from the right
  // key.
  ASSERT_TRUE(registry.QueryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Other", "InstPath", value));
  EXPECT_EQ(value.type, platform::RegistryType::ExpandSz);  // the installer ignores this one
  EXPECT_FALSE(registry.QueryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Missing", "InstPath", value));
}

TEST_F(RegistryTest, MissingStoreIsEmptyAndSettingNamesTheFile) {
  // A store without a file is no error: it behaves as if it had no keys.
  const platform::Registry missing(dir_ + "/none.ini");
  platform::RegistryValue value;
  EXPECT_FALSE(missing.KeyExists("HKEY_LOCAL_MACHINE", "SOFTWARE\\LumioLauncher"));
  EXPECT_FALSE(missing.QueryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\LumioLauncher", "InstPath", value));

  // Saved first because the current settings are shared by the whole process. If the parse fails,
  // the ASSERT leaves before they are replaced, so nothing needs restoring.
  const platform::Settings saved = platform::Settings::Current();
  std::string error;
  // The overlay names only the store's file; the built-in text supplies the rest.
  const auto settings = platform::Settings::Parse(platform::Settings::BuiltinText(),
                                                  "[system]\nregistry_file = " + file_ + "\n", "overlay", error);
  ASSERT_TRUE(settings) << error;
  platform::Settings::SetCurrent(*settings);
  EXPECT_TRUE(platform::Registry::FromSettings().QueryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\LumioLauncher", "InstPath",
                                                            value));
  EXPECT_EQ(value.text, "/opt/Lumio Launcher");
  platform::Settings::SetCurrent(saved);
}

}  // namespace
