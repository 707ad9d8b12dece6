/*
 * Checks how settings text is parsed, overlaid and loaded. ParseOverlay lays overlay text over the
 * built-in text, and the cases then read the getters or the error string. The small helpers cut
 * URLs, servers and lists down to bare addresses for the loopback case. The last case goes through
 * Settings::Init instead, which reads LMXQ_SETTINGS and changes the process-wide current settings,
 * so it has to undo its changes to the environment and working directory itself.
 */
#include "commonlib/platform/Settings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "support/TempDir.h"

using platform::Settings;

namespace {

// On refusal the optional is empty and `error` says why. The name "overlay.ini" given here is the
// one the refusal cases expect at the start of each error.
std::optional<Settings> ParseOverlay(const std::string& overlay, std::string& error) {
  return Settings::Parse(Settings::BuiltinText(), overlay, "overlay.ini", error);
}

bool IsLoopbackV4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// "scheme://host[:port]/..." -> host
std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find_first_of(":/", start) - start);
}

// Without a port find returns npos and the whole text is the address.
std::string ServerAddress(const std::string& server) { return server.substr(0, server.find(':')); }

std::vector<std::string> SplitList(const std::string& joined) {
  std::vector<std::string> out;
  size_t start = 0;
  // An empty string gives no entries, but `<=` keeps a trailing separator visible: "a;" gives "a"
  // and "". That empty entry then fails the address check instead of being dropped unseen.
  while (start <= joined.size() && !joined.empty()) {
    size_t end = joined.find(';', start);
    if (end == std::string::npos) end = joined.size();
    out.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// A build nobody configured must not look up a name or reach another machine: every
// URL host is a loopback literal and every server or address is on loopback, and no
// other key carries an address outside 127.0.0.0/8 either.
TEST(Settings, BuiltinSettingsReachOnlyLoopback) {
  std::string error;
  auto s = ParseOverlay("", error);
  ASSERT_TRUE(s) << error;
  std::vector<std::string> urls = s->DescriptorUrls();
  urls.push_back(s->LogServerUrl());
  urls.push_back(s->AgreementUrl());
  for (const std::string& url : urls) EXPECT_TRUE(IsLoopbackV4(UrlHost(url))) << url;
  for (const std::string& list :
       {s->ProbeDnsServers(), s->PublicResolvers(), s->SpareDefault(), s->Spare8(), s->Spare2()}) {
    for (const std::string& server : SplitList(list)) EXPECT_TRUE(IsLoopbackV4(ServerAddress(server))) << server;
  }
  // Entries have the form host:port:address, so the address follows the last colon.
  for (const std::string& entry : s->Resolve()) {
    EXPECT_TRUE(IsLoopbackV4(entry.substr(entry.rfind(':') + 1))) << entry;
  }
  // The probe is a name lookup: none in a build nobody configured.
  EXPECT_LT(s->ProbeHost().size(), 3u);

  // The getters above see only the keys they read. Scanning the raw text also covers the remaining
  // keys, and comments too; a four-part version number would count as an address here.
  const std::string text = Settings::BuiltinText();
  const std::regex dotted(R"((\d{1,3}\.){3}\d{1,3})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), dotted); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(IsLoopbackV4(it->str())) << it->str();
  }
  for (const char* scheme : {"http://", "https://"}) {
    // Several URLs can share a line, so each is cut at ';' or the line end before its host is
    // taken.
    for (size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
      EXPECT_TRUE(IsLoopbackV4(UrlHost(text.substr(at, text.find_first_of(";\n", at) - at)))) << at;
    }
  }
}

// The example deployment file is a complete, valid settings file with exactly the keys
// of the built-in one, so it can be copied and edited into a real build's settings.
TEST(Settings, ExampleDeploymentHasEveryKey) {
  const std::string example = testsupport::ReadFile(LMXQ_SOURCE_DIR "/config/example-deployment.ini");
  ASSERT_FALSE(example.empty());
  std::string error;
  // An overlay may name only keys its base knows. Success in both directions therefore means that
  // the two files have the same set of keys.
  EXPECT_TRUE(Settings::Parse(Settings::BuiltinText(), example, "example-deployment.ini", error)) << error;
  EXPECT_TRUE(Settings::Parse(example, Settings::BuiltinText(), "built-in settings", error)) << error;
  // Parsed as the base with no overlay, the example has to be complete without help from the
  // built-in text.
  auto s = Settings::Parse(example, "", "", error);
  ASSERT_TRUE(s) << error;
  EXPECT_GE(s->ProbeHost().size(), 3u);
  EXPECT_FALSE(s->DescriptorPubkey().empty());
}

TEST(Settings, BuiltinValuesHaveTheirForms) {
  std::string error;
  auto s = ParseOverlay("", error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->Tag(), "0");
  EXPECT_EQ(s->GameId(), "4");
  EXPECT_EQ(s->Title(), "安装云岭王朝");
  EXPECT_EQ(s->DescriptorUrls().size(), 3u);
  EXPECT_EQ(s->PublicResolvers(), "127.0.0.1");
  // Matches port and path only; the host is left to the loopback case.
  EXPECT_NE(s->LogServerUrl().find(":8080/api/xq/data/rece_download_data"), std::string::npos);
  EXPECT_EQ(s->SigningKey().size(), 16u);
  EXPECT_EQ(s->InstallerTimeoutSeconds(), 1800u);
}

TEST(Settings, OverlayReplacesOnlyTheKeysItNames) {
  std::string error;
  auto s = ParseOverlay(
      "[network]\nspare_2 = 127.0.0.2 ; 127.0.0.3\nprobe_dns_servers=127.0.0.1:5353\n"
      "[system]\ninstall_roots = ~/x;/opt\n",
      error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->Spare2(), "127.0.0.2;127.0.0.3");
  EXPECT_EQ(s->ProbeDnsServers(), "127.0.0.1:5353");
  EXPECT_EQ(s->Tag(), "0");
  ASSERT_EQ(s->InstallRoots().size(), 2u);
  // A leading "~" stands for HOME, which must be set where the tests run.
  EXPECT_EQ(s->InstallRoots()[0], std::string(getenv("HOME")) + "/x");
}

TEST(Settings, BadOverlaysAreRefusedWithTheirPlace) {
  // Every kind of error names the overlay's file and the line of the offending entry.
  struct Case {
    const char* overlay;
    const char* place;
    const char* expected;
  } cases[] = {
      {"[network]\nthis line has no equals\n", "overlay.ini:2: ", "expected 'key = value'"},
      {"spare_2 = 127.0.0.1;127.0.0.2\n", "overlay.ini:1: ", "outside any section"},
      {"[network]\nspare_3 = 1.2.3.4\n", "overlay.ini:2: ", "unknown setting 'network.spare_3'"},
      {"[network]\n\nspare_2 = 127.0.0.1\n", "overlay.ini:3: ", "'network.spare_2' has 1 entries; expected 2"},
      {"[network]\nspare_default = 1.2.3.4;1.2.3.5\n", "overlay.ini:2: ", "expected 10"},
      {"[network]\nspare_2 = 127.0.0.1;localhost\n", "overlay.ini:2: ", "not a dotted IPv4 address"},
      {"[network]\npublic_resolvers = 127.0.0.1:99999\n", "overlay.ini:2: ", "optional :port"},
      {"[endpoints]\ndescriptor_urls = http://a/;http://b/\n", "overlay.ini:2: ", "exactly 3 URLs"},
      {"[network\n", "overlay.ini:1: ", "malformed section header"},
      {"# resolver entries\n[network]\nresolve = nohost\n", "overlay.ini:3: ", "host:port:address"},
      {"[network]\nprobe_dns_servers = \n", "overlay.ini:2: ", "has 0 entries"},
      {"[system]\ninstaller_timeout = 0\n", "overlay.ini:2: ", "not a number of seconds above 0"},
      {"[system]\ninstaller_timeout = 30m\n", "overlay.ini:2: ", "not a number of seconds above 0"},
      {"[network]\nspare_2 = 127.0.0.2;127.0.0.2\n", "overlay.ini:2: ", "'network.spare_2' names 127.0.0.2 twice"},
      {"[network]\n\nspare_8 = 127.0.0.2;127.0.0.3;127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8;127.0.0.4\n",
       "overlay.ini:3: ", "'network.spare_8' names 127.0.0.4 twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseOverlay(c.overlay, error)) << c.overlay;
    // rfind with position 0 tests for a prefix, so the place must open the message, while the
    // expected text may stand anywhere in it.
    EXPECT_EQ(error.rfind(c.place, 0), 0u) << c.overlay << " gave: " << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.overlay << " gave: " << error;
  }
}

// LMXQ_SETTINGS names several overlays separated by ':', later ones overriding earlier
// ones; a relative name is read from the caller's directory, and an overlay's relative
// ca_bundle names a file beside that overlay.
TEST(Settings, SeveralOverlaysApplyInOrderFromTheCallersDirectory) {
  testsupport::TempDir dir("settings");
  dir.Write("conf/staging.ini", "[network]\nca_bundle = ca/staging.pem\nspare_2 = 127.0.0.4;127.0.0.5\n");
  dir.Write("no-report.ini", "[endpoints]\nlog_server_url =\n[network]\nspare_2 = 127.0.0.6;127.0.0.7\n");
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  setenv("LMXQ_SETTINGS", "conf/staging.ini:no-report.ini", 1);
  std::string error;
  // The result is kept and asserted only after the variable and directory are restored, because a
  // failing ASSERT returns at once and later tests would inherit both.
  const bool loaded = Settings::Init(error);
  unsetenv("LMXQ_SETTINGS");
  EXPECT_EQ(chdir(old), 0);
  free(old);
  ASSERT_TRUE(loaded) << error;
  // A copy, taken before the next Init replaces the current settings.
  const Settings s = Settings::Current();
  ASSERT_TRUE(Settings::Init(error)) << error;  // back to the built-in settings
  EXPECT_EQ(s.LogServerUrl(), "");
  EXPECT_EQ(s.Spare2(), "127.0.0.6;127.0.0.7");
  // conf/staging.ini names "ca/staging.pem", which resolves beside that file and not in the
  // working directory. The second overlay has no ca_bundle, so the first one's value stays.
  EXPECT_EQ(s.CaBundle(), dir.File("conf/ca/staging.pem"));

  // One missing overlay fails the whole load, even though the one before it is readable.
  setenv("LMXQ_SETTINGS", (dir.File("no-report.ini") + ":missing.ini").c_str(), 1);
  EXPECT_FALSE(Settings::Init(error));
  unsetenv("LMXQ_SETTINGS");
  EXPECT_NE(error.find("missing.ini' named by LMXQ_SETTINGS"), std::string::npos) << error;
}
