// The demo deployment the end-to-end tests and scripts/demo share: its settings overlay
// is one the program accepts, every endpoint is on loopback, and the descriptor it
// serves carries a signature the configured key verifies.
#include "tests/support/DemoDeployment.h"

#include <gtest/gtest.h>

#include "app/Updater/DescriptorSignature.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::DemoDeployment;
using testsupport::ReadFile;

TEST(DemoDeploymentTest, SettingsAreValidAndEverythingIsOnLoopback) {
  testsupport::DemoOptions options;
  options.sizeMib = 0.25;
  options.firstDescriptor = "missing/lminstall.txt";
  DemoDeployment demo(options);
  std::string error;
  ASSERT_TRUE(demo.Start(error)) << error;
  const auto settings =
      platform::Settings::Parse(platform::Settings::BuiltinText(), ReadFile(demo.SettingsFile()), "demo", error);
  ASSERT_TRUE(settings) << error;
  const std::string port = std::to_string(demo.Web().Port());
  EXPECT_EQ(settings->DescriptorUrls(),
            (std::vector<std::string>{"http://update.lmxq.demo:" + port + "/missing/lminstall.txt",
                                      "http://update.lmxq.demo:" + port + "/lminstall.txt",
                                      "http://update2.lmxq.demo:" + port + "/lminstall.txt"}));
  EXPECT_EQ(settings->Tag(), "demo-tag");
  EXPECT_EQ(settings->GameId(), "4");
  EXPECT_EQ(settings->CommonAppdataDir(), demo.AppdataDir());
  EXPECT_EQ(settings->LogFile(), demo.LogFile());
  // Every address the program may reach is a loopback one.
  std::vector<std::string> addresses;
  for (const std::string& list : {settings->SpareDefault(), settings->Spare8(), settings->Spare2(),
                                  settings->PublicResolvers(), settings->ProbeDnsServers()}) {
    std::vector<std::string> parts;
    SplitBySemicolonA(list, parts);
    addresses.insert(addresses.end(), parts.begin(), parts.end());
  }
  for (const std::string& entry : settings->Resolve()) addresses.push_back(entry.substr(entry.rfind(':') + 1));
  ASSERT_FALSE(addresses.empty());
  for (const std::string& a : addresses) EXPECT_EQ(a.rfind("127.0.0.", 0), 0u) << a;

  // The served descriptor names the package and is signed for the configured key.
  const std::string descriptor = ReadFile(demo.WwwDir() + "/lminstall.txt");
  EXPECT_NE(descriptor.find("Md5=" + demo.PackageMd5()), std::string::npos);
  EXPECT_NE(descriptor.find("Url=http://dl.lmxq.demo:" + port + "/lminstaller.exe"), std::string::npos);
  DescriptorSignature check(settings->DescriptorPubkey());
  EXPECT_TRUE(check.Verify(descriptor, ReadFile(demo.WwwDir() + "/lminstall.txt.sig")));
}

TEST(DemoDeploymentTest, RenderFillsEveryPlaceholder) {
  EXPECT_EQ(DemoDeployment::Render("a=@A@;b=@B@@A@;@C@", {{"A", "x@A@"}, {"B", ""}}), "a=x@A@;b=x@A@;@C@");
}

}  // namespace
