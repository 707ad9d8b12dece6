#include "commonlib/platform/Settings.h"

#include <gtest/gtest.h>

using platform::Settings;

namespace {

std::optional<Settings> ParseOverlay(const std::string& overlay, std::string& error) {
  return Settings::Parse(Settings::BuiltinText(), overlay, "overlay.ini", error);
}

}  // namespace

TEST(Settings, BuiltinValuesHaveTheirForms) {
  std::string error;
  auto s = ParseOverlay("", error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->Tag(), "0");
  EXPECT_EQ(s->GameId(), "4");
  EXPECT_EQ(s->Title(), "安装云岭王朝");
  EXPECT_EQ(s->DescriptorUrls().size(), 3u);
  EXPECT_EQ(s->PublicResolvers(), "114.114.114.114;223.5.5.5;8.8.8.8;208.67.222.222");
  EXPECT_NE(s->LogServerUrl().find(":8080/api/xq/data/rece_download_data"), std::string::npos);
  EXPECT_EQ(s->SigningKey().size(), 16u);
}

TEST(Settings, OverlayReplacesOnlyTheKeysItNames) {
  std::string error;
  auto s = ParseOverlay("[network]\nspare_2 = 127.0.0.2 ; 127.0.0.3\nprobe_dns_servers=127.0.0.1:5353\n"
                        "[system]\ninstall_roots = ~/x;/opt\n",
                        error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->Spare2(), "127.0.0.2;127.0.0.3");
  EXPECT_EQ(s->ProbeDnsServers(), "127.0.0.1:5353");
  EXPECT_EQ(s->Tag(), "0");
  ASSERT_EQ(s->InstallRoots().size(), 2u);
  EXPECT_EQ(s->InstallRoots()[0], std::string(getenv("HOME")) + "/x");
}

TEST(Settings, BadOverlaysAreRefusedWithTheirPlace) {
  struct Case {
    const char* overlay;
    const char* expected;
  } cases[] = {
      {"[network]\nthis line has no equals\n", "overlay.ini:2"},
      {"spare_2 = 127.0.0.1;127.0.0.2\n", "outside any section"},
      {"[network]\nspare_3 = 1.2.3.4\n", "unknown setting 'network.spare_3'"},
      {"[network]\nspare_2 = 127.0.0.1\n", "'network.spare_2' has 1 entries; expected 2"},
      {"[network]\nspare_default = 1.2.3.4;1.2.3.5\n", "expected 10"},
      {"[network]\nspare_2 = 127.0.0.1;localhost\n", "not a dotted IPv4 address"},
      {"[network]\npublic_resolvers = 127.0.0.1:99999\n", "optional :port"},
      {"[endpoints]\ndescriptor_urls = http://a/;http://b/\n", "exactly 3 URLs"},
      {"[network\n", "malformed section header"},
      {"[network]\nresolve = nohost\n", "host:port:address"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseOverlay(c.overlay, error)) << c.overlay;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.overlay << " gave: " << error;
  }
}
