// The hidden run's failure line: one line whatever the reason holds, no password of a
// URL, the exit code's meaning when no reason was kept, and where to look.
#include "app/SetupFailureNotice.h"

#include <gtest/gtest.h>

#include <cstdio>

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
