// The hidden run's failure line: one line whatever the reason holds, no password of a
// URL, the exit code's meaning when no reason was kept, and where to look.
#include "app/SetupFailureNotice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "app/InstallSteps.h"

TEST(SetupFailureNotice, OneLineNamingTheLog) {
  const struct {
    int exitCode;
    const char* reason;
    const char* logFile;
    const char* line;
  } cases[] = {
      {5, "the installer /g/lminstaller.exe failed with exit status 3", "/s/lmxq.log",
       "lmxq-setup: the installer /g/lminstaller.exe failed with exit status 3; see /s/lmxq.log"},
      {3, "the package could not be downloaded from http://u:secret@dl.example/p.exe (HTTP status 404)", "/s/l",
       "lmxq-setup: the package could not be downloaded from http://dl.example/p.exe (HTTP status 404); see /s/l"},
      {5, "the installer /g/a\nb could not be started", "/s/l",
       "lmxq-setup: the installer /g/a b could not be started; see /s/l"},
      {1, "", "", "lmxq-setup: the skin could not be loaded; run with --verbose for the details"},
      {143, "", "/s/l", "lmxq-setup: ended by signal 15 (SIGTERM); see /s/l"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupFailureNotice::Line(c.exitCode, c.reason, c.logFile), c.line);
    char buffer[512] = {};
    FILE* out = fmemopen(buffer, sizeof(buffer) - 1, "w");
    ASSERT_NE(out, nullptr);
    SetupFailureNotice::Write(c.exitCode, c.reason, c.logFile, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer), std::string(c.line) + "\n");
  }
}

// Each way the installation ends before the launcher, in words a player can act on: no
// bare type and code pair, no empty path or checksum for something never downloaded.
TEST(SetupFailureNotice, InstallFailuresInWords) {
  using Result = CInstallSteps::InstallerResult;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {SetupFailureNotice::InstallerFailure("/g/lminstaller.exe", "/g", Result::kNoTagFile, ELOOP),
       "the installer /g/lminstaller.exe ran, but the tag file /g/tg.id could not be written: Too many levels of "
       "symbolic links"},
      {SetupFailureNotice::InstallerFailure("/g/lminstaller.exe", "/g", Result::kExitStatus, 3),
       "the installer /g/lminstaller.exe failed with exit status 3"},
      {SetupFailureNotice::InstallerFailure("/g/lminstaller.exe", "/g", Result::kUnsafeDir, EPERM),
       "the install directory /g is a link, another user's or writable by others; the installer "
       "/g/lminstaller.exe was not run"},
      {SetupFailureNotice::InstallerFailure("/g/lminstaller.exe", "/g", Result::kTimedOut, ETIMEDOUT),
       "the installer /g/lminstaller.exe ran past its time limit and was ended"},
      {SetupFailureNotice::DamagedPackage("/g/p.exe", static_cast<int>(CInstallSteps::PackageFault::kMd5), "m", "s"),
       "the downloaded package /g/p.exe does not match the MD5 m of its descriptor (deleted)"},
      {SetupFailureNotice::DamagedPackage("/g/p.exe", static_cast<int>(CInstallSteps::PackageFault::kSha256), "m", "s"),
       "the downloaded package /g/p.exe does not match the SHA-256 s of its descriptor (deleted)"},
      {SetupFailureNotice::DescriptorWithoutMd5(""), "the package descriptor names no MD5; nothing was downloaded"},
      {SetupFailureNotice::DescriptorWithoutMd5("xyz"),
       "the package descriptor names no valid MD5 (\"xyz\"); nothing was downloaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}
