// lmxq-check, the deployment check, run as a program against the demo deployment
// (nginx on 127.0.0.1 and the ten spare addresses, a signed descriptor and its block
// list): a good deployment passes, and each broken one fails with the row that names
// the fault and the fix an operator needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/DemoDeployment.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DemoDeployment;
using testsupport::DemoOptions;
using testsupport::ReadFile;

const std::string kCheck = std::string(LMXQ_BINARY_DIR) + "/tools/lmxq-check/lmxq-check";
const char* const kPublish = LMXQ_SOURCE_DIR "/tools/lmxq-publish/lmxq-publish";

struct CheckRun {
  int status = -1;
  std::string output;
  // The table's rows whose verdict is `verdict` ("ok", "warn", "FAIL").
  int Rows(const std::string& verdict) const {
    std::istringstream lines(output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) n += line.find("  " + verdict + " ") != std::string::npos;
    return n;
  }
};

CheckRun RunCheck(const DemoDeployment& demo, const std::string& overlays) {
  setenv("LMXQ_SETTINGS", overlays.c_str(), 1);
  CheckRun run;
  const std::string log = demo.WorkDir() + "/check.out";
  run.status = testsupport::RunProgram({kCheck}, log, 120000);
  unsetenv("LMXQ_SETTINGS");
  run.output = ReadFile(log);
  return run;
}

// The `resolve` entries of the demo's settings, so that an overlay can add one.
std::string ResolveLine(const DemoDeployment& demo) {
  std::istringstream lines(ReadFile(demo.SettingsFile()));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("resolve = ", 0) == 0) return line;
  }
  return "resolve =";
}

}  // namespace

TEST(DeploymentCheck, GoodDeploymentIsReady) {
  DemoDeployment demo;
  std::string error;
  ASSERT_TRUE(demo.Start(error)) << error;
  const CheckRun run = RunCheck(demo, demo.SettingsFile());
  EXPECT_EQ(run.status, 0) << run.output;
  // Three rungs, the package by name and the ten distinct spare addresses of the lists.
  EXPECT_EQ(run.Rows("ok"), 14) << run.output;
  EXPECT_EQ(run.Rows("FAIL"), 0) << run.output;
  EXPECT_NE(run.output.find("signature verified"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("blocks 0, 2, 3 match the block list"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("lmxq-check: the deployment is ready"), std::string::npos);

  // The same deployment read from a built .run's settings, without any overlay.
  const std::string bundle = demo.WorkDir() + "/bundle";
  fs::create_directories(bundle);
  std::ofstream(bundle + "/settings.ini") << ReadFile(LMXQ_SOURCE_DIR "/config/settings.ini") << "\n"
                                          << ReadFile(demo.SettingsFile());
  std::ofstream(bundle + "/start.sh") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bundle + "/start.sh", fs::perms::owner_all);
  const std::string runFile = demo.WorkDir() + "/game.run";
  ASSERT_EQ(testsupport::RunProgram({"makeself", "--nox11", "--quiet", bundle, runFile, "game", "./start.sh"},
                                    demo.WorkDir() + "/makeself.log"),
            0)
      << ReadFile(demo.WorkDir() + "/makeself.log");
  const std::string log = demo.WorkDir() + "/check-run.out";
  EXPECT_EQ(testsupport::RunProgram({kCheck, "--run", runFile}, log, 120000), 0) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("lmxq-check: the deployment is ready"), std::string::npos) << ReadFile(log);
}

// Each broken deployment: what is broken, and the words of its failing rows and its fix.
TEST(DeploymentCheck, BrokenDeploymentsNameTheFaultAndTheFix) {
  struct Case {
    const char* name;
    DemoOptions options;
    std::function<std::string(DemoDeployment&)> breakIt;  // returns extra overlays
    int failingRows;
    const char* detail;
    const char* fix;
  };
  const Case cases[] = {
      {"the block list was not uploaded",
       {},
       [](DemoDeployment& demo) {
         fs::remove(demo.WwwDir() + "/lminstaller.exe.blocks");
         return std::string();
       },
       4,
       "the block list lminstaller.exe.blocks could not be fetched (HTTP 404)",
       "upload lminstaller.exe.blocks beside lminstall.txt"},
      {"one spare address serves other bytes",
       {.descriptorSha256 = {},
        .nginxConfig = "if ($server_addr = 127.0.0.5) { rewrite ^/lminstaller.exe$ /other.exe last; }"},
       [](DemoDeployment& demo) {
         std::string bytes = ReadFile(demo.WwwDir() + "/lminstaller.exe");
         bytes.back() = static_cast<char>(bytes.back() ^ 1);  // in the last block, which is sampled
         std::ofstream(demo.WwwDir() + "/other.exe", std::ios::binary) << bytes;
         return std::string();
       },
       1,
       "serves other bytes: block 3 does not match the block list",
       "copy the package published with this descriptor to 127.0.0.5:"},
      {"HTTPS down with --ssl-url",
       {},
       [](DemoDeployment& demo) {
         // Republished with an HTTPS package URL on a port where nothing listens.
         testsupport::RunProgram({kPublish, "descriptor", "--package", demo.WwwDir() + "/lminstaller.exe", "--url",
                                  "http://dl.lmxq.demo:" + std::to_string(demo.WebPort()) + "/lminstaller.exe",
                                  "--ssl-url", "https://dl.lmxq.demo/lminstaller.exe", "--sign",
                                  demo.WorkDir() + "/descriptor-key.pem", "--out", demo.WwwDir(), "--force"});
         const std::string overlay = demo.WorkDir() + "/https.ini";
         std::ofstream(overlay) << "[network]\n" << ResolveLine(demo) << ";dl.lmxq.demo:443:127.0.0.1\n";
         return ":" + overlay;
       },
       12,
       "unreachable: Couldn't connect to server",
       "HTTPS is the only package route"},
      {"plain-HTTP rungs without a signature",
       {},
       [](DemoDeployment& demo) {
         fs::remove(demo.WwwDir() + "/lminstall.txt.sig");
         return std::string();
       },
       4,
       "unsigned: lminstall.txt.sig not fetched (HTTP 404); installers refuse this rung",
       "upload lminstall.txt.sig beside lminstall.txt"},
      {"a server without byte ranges",
       {.descriptorSha256 = {}, .nginxConfig = "max_ranges 0;"},
       [](DemoDeployment&) { return std::string(); },
       11,
       "serves no byte ranges (HTTP 200 to a range request)",
       "serve byte ranges on 127.0.0.2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoOptions options = c.options;
    options.sizeMib = 4.5;  // four blocks: first, middle and last are distinct
    DemoDeployment demo(options);
    std::string error;
    ASSERT_TRUE(demo.Start(error)) << error;
    const std::string overlays = demo.SettingsFile() + c.breakIt(demo);
    const CheckRun run = RunCheck(demo, overlays);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.Rows("FAIL"), c.failingRows) << run.output;
    EXPECT_NE(run.output.find(c.detail), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("fix:\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.fix), std::string::npos) << run.output;
  }
}
