// The demo package generator: its descriptor matches the package, and the package lays
// out a launcher installation from the installer arguments the program passes.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/InstallSteps.h"
#include "app/Updater/DescriptorSignature.h"
#include "commonlib/platform/ProfileReader.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "tests/support/Ed25519Key.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

std::string Descriptor(const std::string& file, const std::string& key) {
  return platform::GetPrivateProfileString("Install", key, "<absent>", 2048, file);
}

TEST(DemoPackageTest, DescriptorMatchesThePackageAndThePackageInstalls) {
  TempDir temp("demo");
  const std::string out = temp.Path() + "/www";
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/usr/bin/python3",
                       {std::string(LMXQ_FIXTURES_DIR) + "/demo_package.py", "--out", out, "--size-mib", "1.5",
                        "--version", "2.3.4.5", "--url", "http://dl.demo.example:8080/lminstaller.exe", "--cdn-host",
                        "cdn.demo.example", "--cdn-min-speed", "51200"},
                       &info),
            0);
  int exitCode = -1;
  ASSERT_TRUE(WaitForProcess(info.processId, 60000, &exitCode));
  ASSERT_EQ(exitCode, 0);

  const std::string package = out + "/lminstaller.exe";
  const std::string descriptor = out + "/lminstall.txt";
  std::string md5;
  ASSERT_TRUE(MD5::OfFile(package, md5));
  EXPECT_EQ(Descriptor(descriptor, "Md5"), md5);
  EXPECT_EQ(Descriptor(descriptor, "Size"), std::to_string(GetFileSize(package)));
  EXPECT_GT(GetFileSize(package), 1536 * 1024);
  EXPECT_EQ(Descriptor(descriptor, "Version"), "2.3.4.5");
  EXPECT_EQ(Descriptor(descriptor, "Url"), "http://dl.demo.example:8080/lminstaller.exe");
  EXPECT_EQ(Descriptor(descriptor, "ThirdCDNHost"), "cdn.demo.example");
  EXPECT_EQ(Descriptor(descriptor, "ThirdCDNMinSpeed"), "51200");
  EXPECT_TRUE(CInstallSteps::VerifyPackage(package, md5));

  const std::string installDir = temp.Path() + "/Games/岚禾 星桥;'x'";
  ASSERT_EQ(CInstallSteps::RunAndWait(package, CInstallSteps::InstallerArguments(installDir)), 0);
  EXPECT_EQ(ReadFile(installDir + "/installer-args.txt"), "/S\n/unpack=" + installDir + "\n/launch=off\n");
  EXPECT_EQ(GetFileSize(installDir + "/bin/payload.dat"), 1536 * 1024);
  EXPECT_TRUE(std::filesystem::exists(installDir + "/" + CInstallSteps::kLauncherExe));
  // /launch=off: the launcher has not been started by the installer.
  EXPECT_FALSE(std::filesystem::exists(installDir + "/launcher-args.txt"));

  ASSERT_EQ(RunProgram(package, {}, &info), 0);
  ASSERT_TRUE(WaitForProcess(info.processId, 10000, &exitCode));
  EXPECT_EQ(exitCode, 2);  // no interactive mode
}

TEST(DemoPackageTest, SignedDescriptorWithAnotherMd5) {
  TempDir temp("demo-signed");
  testsupport::Ed25519Key key;
  std::string error;
  ASSERT_TRUE(key.Create(temp.Path(), error)) << error;
  const std::string out = temp.Path() + "/www";
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/usr/bin/python3",
                       {std::string(LMXQ_FIXTURES_DIR) + "/demo_package.py", "--out", out, "--size-mib", "0.1", "--md5",
                        "0123456789abcdef0123456789abcdef", "--sign-key", key.privateKeyFile},
                       &info),
            0);
  int exitCode = -1;
  ASSERT_TRUE(WaitForProcess(info.processId, 60000, &exitCode));
  ASSERT_EQ(exitCode, 0);
  const std::string descriptor = ReadFile(out + "/lminstall.txt");
  EXPECT_EQ(Descriptor(out + "/lminstall.txt", "Md5"), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(CInstallSteps::VerifyPackage(out + "/lminstaller.exe", "0123456789abcdef0123456789abcdef"));
  DescriptorSignature check(key.publicKeyFile);
  EXPECT_TRUE(check.Verify(descriptor, ReadFile(out + "/lminstall.txt.sig")));
  EXPECT_FALSE(check.Verify(descriptor + "\n", ReadFile(out + "/lminstall.txt.sig")));
}

}  // namespace
