// The install window's installation thread: a real (offscreen) window, a fake installer,
// the animation driven tick by tick from the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/CommandLineOptions.h"
#include "app/InstallSteps.h"
#include "app/MainApp.h"
#include "app/MainDlg.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Widens the access of the members the tests read or preset and counts two of the window's
// messages on their way through.
class InstallingDlg : public CMainDlg {
 public:
  using CMainDlg::expectedMd5_;
  using CMainDlg::installDir_;
  using CMainDlg::installProgress_;
  using CMainDlg::localInstaller_;
  using CMainDlg::packageDir_;

  // Counts first and forwards second, so a message is already recorded while the base class is
  // still busy with it, for example with a box open. The base result goes back unchanged.
  long HandleMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) override {
    if (uMsg == kPackageDamagedMessage) ++damaged;
    if (uMsg == kInstallingMessage) ++installing;
    return CMainDlg::HandleMessage(uMsg, wParam, lParam);
  }
  int damaged = 0;
  int installing = 0;
};

// Supplies a window that already has a package beside it, so each test starts at the installation
// and needs no server. The dialog's directories and quit codes are set up afresh for each test.
class InstallWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects the quit codes instead of letting them act. The handler captures the fixture, which
    // is why TearDown puts an empty one back.
    uikit::SetQuitHandlerForTest([this](int code) { quits.push_back(code); });
    // The fake installer takes its target from the /unpack= argument and writes a fake launcher
    // there. That launcher stores its arguments, one per line, under a temporary name and then
    // renames the file, so a polling test sees either no file or a complete one. The stream is a
    // temporary: it is closed at the end of the statement, before the chmod.
    std::ofstream(temp_.File("lminstaller.exe")) << R"(#!/bin/sh
for a in "$@"; do case "$a" in /unpack=*) d="${a#/unpack=}";; esac; done
mkdir -p "$d"
cat > "$d/LumioLauncher.exe" <<'EOS'
#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/args.tmp"
mv "$(dirname "$0")/args.tmp" "$(dirname "$0")/launcher-args.txt"
EOS
chmod +x "$d/LumioLauncher.exe"
)";
    // As downloaded: not executable.
    ::chmod(temp_.File("lminstaller.exe").c_str(), 0644);
    // The tag comes back in the tests as the content of tg.id, behind a UTF-8 byte order mark.
    overlay_ = std::make_unique<uitest::SettingsOverlay>("[strings]\ntag = T9\n");
    ASSERT_TRUE(dlg_.Create(nullptr, "安装", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
    // Set after Create, because the window's initialisation can fill in installDir_ itself when it
    // finds an existing installation. The blank in the name checks that the path reaches the
    // installer and the launcher as one piece.
    dlg_.installDir_ = temp_.Path() + "/install dir";
    dlg_.packageDir_ = temp_.Path();
    dlg_.localInstaller_ = true;
  }
  void TearDown() override {
    // A test that ended early leaves its window open; it is closed here while the quit handler is
    // still in place.
    if (dlg_.IsWindow()) dlg_.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(5);
    uikit::SetQuitHandlerForTest({});
  }
  // Drives timer 11 by hand until the window is gone (bounded).
  void Animate() {
    // With the timer gone, only the loop below moves the progress, so the result does not depend
    // on how fast the machine is.
    dlg_.KillTimer(CMainDlg::kInstallAnimationTimer);
    for (int i = 0; i < 2000 && dlg_.IsWindow(); ++i) {
      // A step is still made at exactly 900, which takes the progress past the end; after that the
      // loop only pumps, giving the installation thread time to finish and close the window.
      if (dlg_.installProgress_ <= 900) dlg_.InstallAnimationStep();
      uitest::Pump(2);
    }
  }

  testsupport::TempDir temp_{"installwnd"};
  std::unique_ptr<uitest::SettingsOverlay> overlay_;
  InstallingDlg dlg_;
  std::vector<int> quits;
};

// The whole successful path: the installing message arrives once, the tag is written, the launcher
// started, the package deleted and the program left with code 0.
TEST_F(InstallWindow, InstallationRunsTheInstallerLaunchesAndCloses) {
  dlg_.StartInstallation();
  Animate();
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(dlg_.installing, 1);
  EXPECT_EQ(dlg_.damaged, 0);
  EXPECT_GE(dlg_.installProgress_, 900);  // the thread goes on at 900, the timer stops past it
  EXPECT_EQ(testsupport::ReadFile(dlg_.installDir_ + "/tg.id"), "\xEF\xBB\xBFT9");
  std::string args;
  // The launcher is a process of its own and may write its file after the window has gone, hence
  // the bounded wait.
  for (int i = 0; i < 300 && args.empty(); ++i) {
    uitest::Pump(10);
    args = testsupport::ReadFile(dlg_.installDir_ + "/launcher-args.txt");
  }
  EXPECT_EQ(args, "-i\n4\n-d\n");
  EXPECT_FALSE(std::filesystem::exists(temp_.File("lminstaller.exe")));
  EXPECT_EQ(quits, std::vector<int>{0});
}

// An installer that fails: no tag file, no launcher, the package kept; the window asks
// "安装失败" with the code and its "重试" runs the installer again without a download; a
// hidden run ends with the installer's exit code at once.
TEST_F(InstallWindow, FailedInstallerIsAFailure) {
  // The script exits with 9, but that number is expected only in the box's code line; the program
  // itself quits with 5 when the failure stands and with 0 after a retry that works.
  const struct {
    const char* name;
    bool hidden;
    int answer;  // 1 "重试", 2 "退出安装"
    int quit;
  } cases[] = {{"window, retried", false, 1, 0}, {"window, given up", false, 2, 5}, {"hidden", true, 0, 5}};
  const std::string installer = temp_.File("lminstaller.exe");
  // Kept in memory because the loop overwrites the package with a failing script in each round.
  const std::string good = testsupport::ReadFile(installer);
  // Each case opens its own window, so the fixture's is closed first. Any quit code from this is
  // dropped by the clear() at the top of the loop.
  dlg_.SendMessage(uikit::kWmClose, 1, 0);
  uitest::Pump(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quits.clear();
    InstallingDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.installDir_ = temp_.Path() + "/install dir";
    dlg.packageDir_ = temp_.Path();
    dlg.localInstaller_ = true;
    if (c.hidden) {
      // The options live in the process-wide MainApp, so the round ends by resetting them;
      // otherwise later tests would run hidden too.
      const char* args[] = {"lmxq-setup", "--hide"};
      MainApp::Instance().ApplyOptions(CommandLineOptions(2, args));
    }
    // Fails on its first run; the second run is the good installer.
    std::ofstream(installer) << "#!/bin/sh\ncp \"$0.good\" \"$0\"\nexit 9\n";
    // The failing script copies this file over its own path before it exits with 9. The retry then
    // starts the same path and gets the good installer, so no download is involved.
    std::ofstream(installer + ".good") << good;
    ::chmod(installer.c_str(), 0644);
    bool keptWhenAsked = false;
    uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) {
      // Looked up while the box is open, since a retry that succeeds removes the package and
      // writes the tag afterwards.
      keptWhenAsked = std::filesystem::exists(installer) && !std::filesystem::exists(dlg.installDir_ + "/tg.id");
      return c.answer;
    });
    dlg.StartInstallation();
    // Ends at the first box or when the window goes, whichever comes first; a hidden run takes the
    // second way out.
    for (int i = 0; i < 500 && answerer.seen.empty() && dlg.IsWindow(); ++i) uitest::Pump(5);
    if (c.hidden) {
      EXPECT_TRUE(answerer.seen.empty());
    } else {
      ASSERT_EQ(answerer.seen.size(), 1u);
      EXPECT_TRUE(keptWhenAsked);
      EXPECT_EQ(answerer.seen[0].text, "安装失败");
      EXPECT_EQ(answerer.seen[0].code, "code:9 type:2");
      EXPECT_EQ(answerer.seen[0].okText, "重试");
      EXPECT_EQ(answerer.seen[0].cancelText, "退出安装");
    }
    // The animation, driven by hand until the window is gone.
    dlg.KillTimer(CMainDlg::kInstallAnimationTimer);
    for (int i = 0; i < 2000 && dlg.IsWindow(); ++i) {
      if (dlg.installProgress_ <= 900) dlg.InstallAnimationStep();
      uitest::Pump(2);
    }
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(quits, std::vector<int>{c.quit});
    // The tag and the package are opposites: success (0) leaves the tag and no package, failure
    // (5) leaves the package and no tag.
    EXPECT_EQ(std::filesystem::exists(dlg.installDir_ + "/tg.id"), c.quit == 0);
    EXPECT_EQ(std::filesystem::exists(installer), c.quit != 0);
    // A tag left by the retried case would make the next one look like a success.
    std::filesystem::remove_all(dlg.installDir_);
    MainApp::Instance().ResetOptionsForTest();
  }
}

// Nobody watches a hidden run: the launch follows the installer without waiting for the
// animation, which does not move here at all.
TEST_F(InstallWindow, HiddenRunLaunchesWithoutWaitingForTheAnimation) {
  const char* args[] = {"lmxq-setup", "--hide"};
  MainApp::Instance().ApplyOptions(CommandLineOptions(2, args));
  dlg_.StartInstallation();
  // No step is made by hand either, so installProgress_ has to stay 0. If the launch waited for
  // the animation, the loop would run out with the window still open.
  dlg_.KillTimer(CMainDlg::kInstallAnimationTimer);
  for (int i = 0; i < 2000 && dlg_.IsWindow(); ++i) uitest::Pump(5);
  MainApp::Instance().ResetOptionsForTest();
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_EQ(dlg_.installProgress_, 0);
  EXPECT_EQ(testsupport::ReadFile(dlg_.installDir_ + "/tg.id"), "\xEF\xBB\xBFT9");
  std::string launched;
  for (int i = 0; i < 300 && launched.empty(); ++i) {
    uitest::Pump(10);
    launched = testsupport::ReadFile(dlg_.installDir_ + "/launcher-args.txt");
  }
  EXPECT_EQ(launched, "-i\n4\n-d\n");
}

TEST_F(InstallWindow, PackageBesideTheProgramInstallsWithoutADownload) {
  dlg_.FindControl("edit_input")->SetText(dlg_.installDir_);
  dlg_.SendNotify(dlg_.FindControl("btn_install2"), "click");
  EXPECT_EQ(dlg_.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 2);
  EXPECT_EQ(dlg_.FindControl("lb_download")->GetText(), "安装中");
  // 90% is the download's share of the scale, shown until the first animation step recalculates
  // the text for a local package.
  EXPECT_EQ(dlg_.FindControl("lb_speed")->GetText(), "90%");
  EXPECT_TRUE(dlg_.HasTimer(CMainDlg::kInstallAnimationTimer));
  dlg_.InstallAnimationStep();
  EXPECT_EQ(dlg_.FindControl("lb_speed")->GetText(), "0%");  // the installation fills the whole scale
  Animate();
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(testsupport::ReadFile(dlg_.installDir_ + "/tg.id"), "\xEF\xBB\xBFT9");
  EXPECT_FALSE(std::filesystem::exists(temp_.File("lminstaller.exe")));
}

TEST_F(InstallWindow, DamagedPackageIsReportedToTheWindow) {
  // Cannot match the script's checksum, so the run stops before the installer is started and no
  // installing message is sent.
  dlg_.expectedMd5_ = "ffffffffffffffffffffffffffffffff";
  bool packageGoneWhenAsked = false;
  uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) {
    // Has to be checked inside the callback: the package must be gone by the time the user can
    // choose to download again.
    packageGoneWhenAsked = !std::filesystem::exists(temp_.File("lminstaller.exe"));
    return 2;  // "退出安装"
  });
  dlg_.StartInstallation();
  dlg_.KillTimer(CMainDlg::kInstallAnimationTimer);
  for (int i = 0; i < 500 && dlg_.IsWindow(); ++i) uitest::Pump(5);
  EXPECT_EQ(dlg_.damaged, 1);
  EXPECT_EQ(dlg_.installing, 0);
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].text, "文件已损坏，请重新下载！");
  EXPECT_TRUE(packageGoneWhenAsked);  // a re-download starts clean
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{4});
}

// 447 goes to 450, half of 900. After a download the installation owns only the last tenth, so the
// text is 90 + 10 * 450 / 900 = 95%.
TEST_F(InstallWindow, PercentageFollowsTheAnimation) {
  dlg_.localInstaller_ = false;
  dlg_.installProgress_ = 447;
  dlg_.InstallAnimationStep();
  EXPECT_EQ(dlg_.installProgress_, 450);
  EXPECT_EQ(dlg_.FindControl("lb_speed")->GetText(), "95%");
}

}  // namespace

namespace {

class DetectingDlg : public CMainDlg {
 public:
  using CMainDlg::installDir_;
  using CMainDlg::installed_;
  using CMainDlg::launcherExe_;
};

// The window initialisation picks up an existing installation from the profile file in
// the common application-data folder.
TEST(InstallWindowInit, ExistingInstallationIsDetectedWhenTheWindowInitialises) {
  testsupport::TempDir temp("initwnd");
  const std::string launcher = temp.Write("old/LumioLauncher.exe", "x");
  // InstallPath names the launcher's executable, not its folder; the window is expected to derive
  // the folder "old" from it.
  temp.Write("appdata/LumioLaucher.ini", "[LumioNet-Launcher]\nInstallPath=" + launcher + "\n");
  // none.ini is not created, so the profile file is the only source the installation can be found
  // in.
  uitest::SettingsOverlay overlay("[system]\ncommon_appdata_dir = " + temp.Path() +
                                  "/appdata\nregistry_file = " + temp.Path() + "/none.ini\n");
  uikit::SetQuitHandlerForTest([](int) {});
  DetectingDlg dlg;
  EXPECT_EQ(dlg.GameId(), 4);
  ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
  // Checked straight after Create without pumping, so the detection has to be complete when Create
  // returns.
  EXPECT_TRUE(dlg.installed_);
  EXPECT_EQ(dlg.launcherExe_, launcher);
  EXPECT_EQ(dlg.installDir_, temp.Path() + "/old");
  dlg.SendMessage(uikit::kWmClose, 1, 0);
  uitest::Pump(5);
  uikit::SetQuitHandlerForTest({});
}

}  // namespace
