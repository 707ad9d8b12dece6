// The demo package generator: the package lays out a launcher installation from the
// installer arguments the program passes.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/InstallSteps.h"
#include "commonlib/platform/Process.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Runs the generator, then the package it made, through the same verify and run steps the program
// uses. The generator needs the system Python.
TEST(DemoPackageTest, PackageInstallsFromTheInstallerArguments) {
  TempDir temp("demo");
  const std::string out = temp.Path() + "/www";
  ProcessInfo info;
  ASSERT_EQ(RunProgram("/usr/bin/python3",
                       {std::string(LMXQ_FIXTURES_DIR) + "/demo_package.py", "--out", out, "--size-mib", "1.5",
                        "--version", "2.3.4.5"},
                       &info),
            0);
  // A 0 from RunProgram does not tell how the script ended; that comes from the wait. Starting at
  // -1 keeps an unset code from passing as success.
  int exitCode = -1;
  ASSERT_TRUE(WaitForProcess(info.processId, 60000, &exitCode));
  ASSERT_EQ(exitCode, 0);

  const std::string package = out + "/lminstaller.exe";
  std::string md5;
  ASSERT_TRUE(MD5::OfFile(package, md5));
  // 1.5 MiB is 1536 * 1024 bytes. The package must be larger than its payload, while the unpacked
  // payload below must match exactly.
  EXPECT_GT(GetFileSize(package), 1536 * 1024);
  EXPECT_TRUE(CInstallSteps::VerifyPackage(package, md5));

  // A space, a semicolon, quotes and non-ASCII letters show whether the path survives as one
  // argument all the way to the installer.
  const std::string installDir = temp.Path() + "/Games/岚禾 星桥;'x'";
  ASSERT_EQ(CInstallSteps::RunAndWait(package, CInstallSteps::InstallerArguments(installDir)), 0);
  EXPECT_EQ(ReadFile(installDir + "/installer-args.txt"), "/S\n/unpack=" + installDir + "\n/launch=off\n");
  EXPECT_EQ(GetFileSize(installDir + "/bin/payload.dat"), 1536 * 1024);
  EXPECT_TRUE(std::filesystem::exists(installDir + "/" + CInstallSteps::kLauncherExe));
  // /launch=off: the launcher has not been started by the installer.
  EXPECT_FALSE(std::filesystem::exists(installDir + "/launcher-args.txt"));

  // The start succeeds even without arguments; the refusal shows only in the exit code.
  ASSERT_EQ(RunProgram(package, {}, &info), 0);
  ASSERT_TRUE(WaitForProcess(info.processId, 10000, &exitCode));
  EXPECT_EQ(exitCode, 2);  // no interactive mode
}

}  // namespace
