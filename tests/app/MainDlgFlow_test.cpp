// The install window's flow, offscreen: what the package driver reports (progress,
// failures with their "重试" question, success), the retry timer driven from the test,
// the existing-installation question, the damaged-package question and hidden mode.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/CommandLineOptions.h"
#include "app/InstallDirChooser.h"
#include "app/MainApp.h"
#include "app/MainDlg.h"
#include "app/SetupExitCode.h"
#include "app/SetupFailureNotice.h"
#include "app/Updater/Updater.h"
#include "commonlib/uikit/ProgressUI.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// The using-declarations make inherited members public so the tests can set up and inspect the
// dialog directly. No behaviour is overridden, so what runs is the real CMainDlg logic.
class FlowDlg : public CMainDlg {
 public:
  using CMainDlg::errorBoxArmed_;
  using CMainDlg::expectedMd5_;
  using CMainDlg::expectedSha256_;
  using CMainDlg::installDir_;
  using CMainDlg::installed_;
  using CMainDlg::installerPath_;
  using CMainDlg::launcherExe_;
  using CMainDlg::packageDir_;
};

// The options go into the MainApp singleton, not into a dialog, so they outlive the call and
// affect every dialog until ResetOptionsForTest. Tests that loop over cases reset them at the end
// of each round.
void SetOptions(std::vector<const char*> args) {
  // The parser gets a normal argv, so the program name has to take slot 0. The vector is a copy,
  // and the caller's list stays as it was.
  args.insert(args.begin(), "lmxq-setup");
  MainApp::Instance().ApplyOptions(CommandLineOptions(static_cast<int>(args.size()), args.data()));
}

// Closes the open box without an answer (as the window closes a question that no longer
// matters): "重试" and × both start a new attempt, which these tests do not want.
int CloseUnanswered(const uitest::SeenBox&) {
  // The box is closed directly with a result of its own. The returned 0 then names neither button,
  // where 1 would be "重试" and 2 the ×.
  uitest::OpenBox()->Close(CMainDlg::kRetryBoxOutdated);
  return 0;
}

// Shared setup for the window tests: a temporary directory, settings that point into it, one
// dialog and a record of the quit codes. Tests that need a fresh window for each case create their
// own FlowDlg and use only the surroundings from here.
class Flow : public ::testing::Test {
 protected:
  // The settings overlay has to be in place before any Create, because the dialog looks for an
  // existing installation while it is being created.
  void SetUp() override {
    uikit::SetQuitHandlerForTest([this](int code) { quits.push_back(code); });
    // Nothing of this machine's own launcher installation is seen.
    overlay_ = std::make_unique<uitest::SettingsOverlay>("[system]\ncommon_appdata_dir = " + temp_.Path() +
                                                         "/appdata\nregistry_file = " + temp_.Path() +
                                                         "/registry.ini\ninstall_roots = " + temp_.Path() + "\n");
    ASSERT_TRUE(overlay_->ok());
  }
  // Several tests end with the window already gone, hence the check. The pump comes before the
  // resets so that work still posted by the closing window runs under the options and the quit
  // handler of its own test.
  void TearDown() override {
    if (dlg_.IsWindow()) dlg_.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(5);
    MainApp::Instance().ResetOptionsForTest();
    // The handler captures this fixture and writes to quits, so it must be removed before the
    // fixture is destroyed.
    uikit::SetQuitHandlerForTest({});
  }
  void Open() {
    ASSERT_TRUE(dlg_.Create(nullptr, "安装云岭王朝", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
    dlg_.ShowWindow();
  }
  // The progress page of an attempt whose directories are settled.
  void OpenOnProgressPage() {
    // Both directories are assigned by hand, which skips the directory page and its checks. Tab 2
    // is the progress page and tab 1 the directory page.
    Open();
    dlg_.installDir_ = temp_.Path() + "/install";
    dlg_.packageDir_ = temp_.Path() + "/package";
    Tabs()->SelectItem(2);
  }
  uikit::CTabLayoutUI* Tabs() { return dlg_.FindControl<uikit::CTabLayoutUI>("tb_main"); }
  std::string Text(const char* name) { return dlg_.FindControl(name)->GetText(); }
  // The condition is tested before each round, so one that already holds costs no pumping. Running
  // out of rounds is not reported: callers must assert the outcome themselves afterwards.
  void PumpUntil(const std::function<bool()>& done, int rounds = 300) {
    for (int i = 0; i < rounds && !done(); ++i) uitest::Pump(5);
  }
  // The launcher of an existing installation, recorded in "LumioLaucher.ini"; it writes
  // its arguments beside itself.
  std::string PlantExistingInstall(bool executable) {
    // The script writes to a temporary name and then renames it within the same directory. A test
    // polling for launcher-args.txt therefore sees either no file or the complete one, never half
    // of the arguments.
    const std::string launcher = temp_.Write("old/LumioLauncher.exe", R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/args.tmp"
mv "$(dirname "$0")/args.tmp" "$(dirname "$0")/launcher-args.txt"
)");
    ::chmod(launcher.c_str(), executable ? 0755 : 0644);
    // The record is written whether or not the launcher may be executed. With mode 0644 the
    // installation is still detected, but starting its launcher fails, which is the fallback case
    // of the question test.
    temp_.Write("appdata/LumioLaucher.ini", "[LumioNet-Launcher]\nInstallPath=" + launcher + "\n");
    return launcher;
  }

  // Order matters here: the overlay's paths lie inside temp_, and members are destroyed in
  // reverse, so the dialog goes first, then the overlay, and the directory last.
  testsupport::TempDir temp_{"flow"};
  std::unique_ptr<uitest::SettingsOverlay> overlay_;
  FlowDlg dlg_;
  // Exit codes in the order they were reported. Comparing the whole vector with a single element
  // also proves that the window quit exactly once.
  std::vector<int> quits;
};

}  // namespace

// Each failure re-arms timer 12; only the first failure after an arming (the start of an
// attempt or a progress report) asks. Every box is closed without an answer here.
TEST_F(Flow, OneRetryQuestionPerArming) {
  // One run of events and what must be left at its end: the number of boxes shown in total and
  // whether the retry timer is running.
  struct Case {
    const char* events;  // D descriptor failure, d descriptor with only ec set, F download
                         // failure, P progress, T timer 12 fires
    size_t boxes;
    bool retryArmed;
  };
  // "DPF" gives two boxes: D asks and uses up the arming, P arms again, F asks again. "DTD" gives
  // one, since a retry started by the timer does not arm the question. "PPF" also gives one,
  // because arming twice counts once. "d" has error type 0 and so is no failure, even with a code
  // set: no box, no timer.
  const Case cases[] = {
      {"D", 1, true},   {"DD", 1, true}, {"DF", 1, true},    {"DPF", 2, true},
      {"DTD", 1, true}, {"d", 0, false}, {"FPFPF", 3, true}, {"PPF", 1, true},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so that neither the arming nor a running timer carries over from
    // the previous sequence.
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.ShowWindow();
    dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->SelectItem(2);
    uitest::BoxAnswerer answerer(CloseUnanswered);
    for (const char* e = c.events; *e; ++e) {
      switch (*e) {
        case 'D':
          dlg.OnDescriptorResult(5, 28, "", "");
          break;
        case 'd':
          dlg.OnDescriptorResult(0, 7, "1.0", "ABCDEF");
          break;
        case 'F':
          dlg.OnDownloadResult(4, 404, "安装失败");
          break;
        case 'P':
          dlg.OnDownloadProgress(1000, 500, 100);
          break;
        case 'T':
          // The timer message is sent directly, so the retry happens at once and at a known place
          // in the sequence instead of after the real interval.
          dlg.SendMessage(uikit::kWmTimer, CMainDlg::kRetryTimer, 0);
          break;
      }
      // Pumping after each event lets its question open and be closed before the next event
      // arrives, so the boxes are counted against the right arming.
      for (int i = 0; i < 10; ++i) uitest::Pump(3);  // the question is asked from a posted message
    }
    EXPECT_EQ(answerer.seen.size(), c.boxes) << c.events;
    EXPECT_EQ(dlg.HasTimer(CMainDlg::kRetryTimer), c.retryArmed) << c.events;
    EXPECT_TRUE(dlg.IsWindow()) << c.events;
    dlg.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(2);
  }
}

TEST_F(Flow, RetryQuestionShowsTheCodesAndRetryStartsANewAttempt) {
  OpenOnProgressPage();
  dlg_.OnDownloadProgress(1000, 500, 100);
  int answers = 0;
  bool retryArmedWhileAsked = false;
  // This callback runs while the box is open, which makes it the place to observe the timer and to
  // report another failure behind the question.
  uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) {
    retryArmedWhileAsked = dlg_.HasTimer(CMainDlg::kRetryTimer);
    // A second failure while the question is open only re-arms the timer.
    dlg_.OnDownloadResult(5, 7, "安装失败");
    return ++answers == 1 ? 1 : 2;  // "重试" the first time
  });
  // This failure uses up the arming given by the progress report above. The one reported inside
  // the callback therefore opens no second box, and only one is counted.
  dlg_.OnDescriptorResult(5, 28, "", "");
  // Waiting for the answer alone is not enough: the new attempt follows the closing of the box, so
  // the loop also waits until no box is open.
  PumpUntil([&] { return answers == 1 && uitest::OpenBoxes().empty(); });
  ASSERT_EQ(answerer.seen.size(), 1u);
  const uitest::SeenBox& box = answerer.seen[0];
  EXPECT_EQ(box.title, "提示信息");
  EXPECT_EQ(box.text, "连接超时，请检查网络是否正常");
  EXPECT_EQ(box.code, "code:28 type:5");
  EXPECT_EQ(box.okText, "重试");
  EXPECT_FALSE(box.cancelShown);
  EXPECT_TRUE(box.closeShown);
  EXPECT_TRUE(retryArmedWhileAsked);
  // "重试": a new attempt, back to the downloading state and armed again
  EXPECT_FALSE(dlg_.HasTimer(CMainDlg::kRetryTimer));
  EXPECT_EQ(Text("lb_download"), "下载中");
  EXPECT_EQ(Text("lb_speed"), "");
  EXPECT_TRUE(dlg_.errorBoxArmed_);
  // The new attempt armed the question again, so this failure asks a second time and shows its own
  // codes, 503 and 4, rather than those of the first box.
  dlg_.OnDownloadResult(4, 503, "安装失败");
  PumpUntil([&] { return answerer.seen.size() == 2 && uitest::OpenBoxes().empty(); });
  ASSERT_EQ(answerer.seen.size(), 2u);
  EXPECT_EQ(answerer.seen[1].code, "code:503 type:4");
  EXPECT_TRUE(dlg_.IsWindow());
}

// The connection-failure box tells of a failure the driver keeps retrying behind it:
// once an attempt gets through, the box goes by itself and the flow goes on.
TEST_F(Flow, RetryBoxClosesWhenAnAttemptBehindItSucceeds) {
  // Three kinds of success can arrive behind the box. The first two leave the page downloading,
  // while a finished download moves on to the installation.
  const struct {
    const char* name;
    std::function<void(FlowDlg&)> succeed;
    const char* state;  // lb_download afterwards
  } cases[] = {
      {"descriptor fetched", [](FlowDlg& dlg) { dlg.OnDescriptorResult(0, 0, "1.0", ""); }, "下载中"},
      {"bytes arriving", [](FlowDlg& dlg) { dlg.OnDownloadProgress(1000, 600, 100); }, "下载中"},
      {"download finished", [](FlowDlg& dlg) { dlg.OnDownloadResult(0, 0, ""); }, "安装中"},
  };
  // The box is recognised by its text, so that some other box opened by the continuing flow is not
  // mistaken for it. The result is null when it is not open.
  const auto retryBox = [] {
    for (CMsgBoxDlg* box : uitest::OpenBoxes()) {
      if (box->FindControl("lb_text")->GetText() == "连接超时，请检查网络是否正常") return box;
    }
    // The cast is needed for the lambda's return type: a bare nullptr would be deduced as a
    // different type from the pointer returned in the loop.
    return static_cast<CMsgBoxDlg*>(nullptr);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.ShowWindow();
    dlg.installDir_ = dlg.packageDir_ = temp_.Path() + "/package";
    // An installer that succeeds; the launcher it should have laid out is missing.
    temp_.Write("package/lminstaller.exe", "#!/bin/sh\nexit 0\n");
    dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->SelectItem(2);
    dlg.OnDownloadProgress(1000, 500, 100);
    // A box still open long after the success is closed here, so that the test ends.
    bool stayed = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the window fails to close the box, this closes it after three seconds and records that in
    // stayed, so the test fails with a clear result instead of hanging on an open box.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      if (CMsgBoxDlg* box = retryBox()) {
        stayed = true;
        box->Close(2);
      }
    });
    // Success is reported while the question is still open, and 0 leaves the box unanswered. After
    // that only the window itself, or the watchdog, can close it.
    uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) {
      c.succeed(dlg);
      watchdog.start(3000);
      return 0;
    });
    dlg.OnDownloadResult(3, 809, "安装失败");
    // The loop goes on until the box has been seen and has gone again. Checking only for its
    // absence would end the loop before the box had opened.
    for (int i = 0; i < 1500 && (answerer.seen.empty() || retryBox()); ++i) uitest::Pump(3);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_FALSE(stayed);
    ASSERT_TRUE(dlg.IsWindow());
    EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), c.state);
    // The installation after a finished download runs to its end.
    dlg.KillTimer(CMainDlg::kInstallAnimationTimer);
    // Only the "安装中" case enters this loop. With the animation timer stopped, the steps are driven
    // from here, and the loop ends early if the window closes or the timer is running again. The
    // comparison with std::string compares the characters, not the two pointers.
    for (int i = 0; i < 2000 && dlg.IsWindow() && dlg.HasTimer(CMainDlg::kInstallAnimationTimer) == false &&
                    c.state == std::string("安装中");
         ++i) {
      dlg.InstallAnimationStep();
      uitest::Pump(2);
    }
    if (dlg.IsWindow()) dlg.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(5);
  }
}

// Closing the connection-failure box with its × does what "重试" does: a new attempt
// starts at once, never a progress page left waiting for nothing.
TEST_F(Flow, RetryBoxCloseButtonRetriesLikeTheRetryButton) {
  // Answer 1 presses "重试" and 2 the ×. Both go through identical checks, so any difference between
  // the two shows up as a failure of one trace.
  for (const int answer : {1, 2}) {
    SCOPED_TRACE(answer == 1 ? "重试" : "×");
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.ShowWindow();
    dlg.installDir_ = dlg.packageDir_ = temp_.Path() + "/package";
    dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->SelectItem(2);
    dlg.OnDownloadProgress(1000, 500, 100);
    bool closeShown = false;
    int asked = 0;
    uitest::BoxAnswerer answerer([&](const uitest::SeenBox& box) {
      closeShown = box.closeShown;
      // Only the first question is answered. A later one would be left open with 0 and raise the
      // count, which the check for exactly one question would catch.
      return ++asked == 1 ? answer : 0;
    });
    dlg.OnDescriptorResult(5, 7, "", "");
    for (int i = 0; i < 100 && (asked == 0 || !uitest::OpenBoxes().empty()); ++i) uitest::Pump(3);
    ASSERT_EQ(asked, 1);
    EXPECT_TRUE(closeShown);
    // A new attempt: back to its first state, its question armed again, no retry pending.
    EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), "下载中");
    EXPECT_EQ(dlg.FindControl("lb_speed")->GetText(), "");
    EXPECT_TRUE(dlg.errorBoxArmed_);
    EXPECT_FALSE(dlg.HasTimer(CMainDlg::kRetryTimer));
    dlg.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(5);
  }
}

// Each descriptor result replaces the stored MD5, and a failed one replaces it with the empty
// string, so the digest of an earlier attempt does not linger. The value is checked without
// pumping, hence it must be set within the call itself.
TEST_F(Flow, DescriptorResultKeepsTheMd5EveryTime) {
  OpenOnProgressPage();
  dlg_.OnDescriptorResult(0, 0, "2.1.0", "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(dlg_.expectedMd5_, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_FALSE(dlg_.HasTimer(CMainDlg::kRetryTimer));
  // The failure reported next raises the retry question, so an answerer has to be ready before it.
  uitest::BoxAnswerer answerer([](const uitest::SeenBox&) { return 2; });
  dlg_.OnDescriptorResult(5, 6, "", "");
  EXPECT_EQ(dlg_.expectedMd5_, "");
}

TEST_F(Flow, ProgressTextAndBar) {
  OpenOnProgressPage();
  struct Case {
    uint64_t total, completed, speed;
    const char* text;
    int bar;  // -1: not checked
  };
  // First row: 52428800 - 20971520 = 31457280 bytes, exactly 30 MB of 1048576 bytes, and 2465792 /
  // 1048576 gives 2.35. The bar shows 40 % of 450, which is 180. Units change at 1024, so 999
  // stays in bytes and 1000 still would, were it not shown as 0.98KB.
  const Case cases[] = {
      {52428800, 20971520, 2465792, "剩余30.00MB @ 2.35MB/s", 180},  // 40 % of the download
      {0, 0, 0, "剩余0B @ 0B/s", 0},
      {1000, 1000, 999, "剩余0B @ 999B/s", 450},    // the download fills 90 % of the bar
      {1000, 1500, 1000, "剩余0B @ 0.98KB/s", -1},  // more than the total: nothing remains
      {5ULL << 30, 0, 0, "剩余5.00GB @ 0B/s", 0},
  };
  auto* bar = dlg_.FindControl<uikit::CProgressUI>("pro_InstallProgress");
  // One dialog serves all rows, and the bar falls back from 450 to 0 between them, so its value
  // must follow the latest report and not the highest one so far.
  for (const Case& c : cases) {
    dlg_.OnDownloadProgress(c.total, c.completed, c.speed);
    EXPECT_EQ(Text("lb_speed"), c.text) << c.total << " " << c.completed;
    if (c.bar >= 0) {
      EXPECT_EQ(bar->GetValue(), c.bar) << c.total << " " << c.completed;
    }
  }
}

TEST_F(Flow, PackageDirectoryThatCannotBeMadeIsAFailure) {
  Open();
  // A path below a regular file cannot be created by any user, root included, so the failure does
  // not depend on who runs the test.
  const std::string file = temp_.Write("plain-file", "x");
  dlg_.packageDir_ = file + "/package";
  uitest::BoxAnswerer answerer(CloseUnanswered);
  // No download is involved: the attempt itself reports the failure, with the errno as the code,
  // and takes the same path of question and retry timer as a network failure.
  dlg_.BeginInstallAttempt();
  PumpUntil([&] { return !answerer.seen.empty() && uitest::OpenBoxes().empty(); });
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].code, "code:20 type:1");  // ENOTDIR
  EXPECT_TRUE(dlg_.HasTimer(CMainDlg::kRetryTimer));
}

// Hidden mode replaces the question with a limit on retries. The option is set after the window
// was created, so this also shows that it is consulted when a failure is handled.
TEST_F(Flow, HiddenModeRetriesTenTimesWithoutAskingThenCloses) {
  Open();
  SetOptions({"--hide"});
  uitest::BoxAnswerer answerer([](const uitest::SeenBox&) { return 2; });
  dlg_.OnDescriptorResult(5, 28, "", "");
  uitest::Pump(10);
  EXPECT_TRUE(answerer.seen.empty());
  EXPECT_TRUE(dlg_.HasTimer(CMainDlg::kRetryTimer));
  // Each round fires the retry timer and then reports a failure, which arms the timer again. With
  // a limit of ten the window must survive all ten rounds.
  for (int i = 1; i <= CMainDlg::kHiddenRetryLimit; ++i) {
    dlg_.SendMessage(uikit::kWmTimer, CMainDlg::kRetryTimer, 0);
    dlg_.OnDownloadResult(5, 28, "安装失败");
    uitest::Pump(2);
    ASSERT_TRUE(dlg_.IsWindow()) << "retry " << i;
  }
  // The eleventh firing finds the retries used up and closes the window instead of starting
  // another attempt.
  dlg_.SendMessage(uikit::kWmTimer, CMainDlg::kRetryTimer, 0);
  uitest::Pump(5);
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{3});  // the download failed
  EXPECT_TRUE(answerer.seen.empty());
}

// Each way a hidden run fails ends it with its own exit code, and the reason the window
// keeps makes the one line the run leaves on standard error.
TEST_F(Flow, HiddenFailuresGiveTheirCodeAndOneLine) {
  const std::string installer = temp_.Path() + "/package/lminstaller.exe";
  const std::string install = temp_.Path() + "/install";
  struct Case {
    const char* name;
    std::function<void(FlowDlg&)> fail;
    int exitCode;
    std::string line;
  };
  // Builds the failing step for a given error type and code. The returned closure captures both by
  // value, because it runs after this call has returned.
  const auto descriptorFails = [](int32_t et, int32_t ec) {
    return [et, ec](FlowDlg& dlg) {
      dlg.OnDescriptorResult(et, ec, "", "");
      // Counting from 0 to the limit inclusive gives eleven firings: ten retries and the one that
      // gives up. The window check stops the loop as soon as it has closed.
      for (int i = 0; i <= CMainDlg::kHiddenRetryLimit && dlg.IsWindow(); ++i) {
        dlg.SendMessage(uikit::kWmTimer, CMainDlg::kRetryTimer, 0);
      }
    };
  };
  // In kInstallFailedMessage the first parameter selects the sentence and the second supplies its
  // detail: 1 not started (errno), 2 exit status, 3 killed (signal number), 5 tag file not written
  // (errno). So 3 and 9 become "was killed by signal 9 (SIGKILL)". All four end in exit code 5.
  const Case cases[] = {
      {"descriptor signed with another key", descriptorFails(3, 3101), 3,
       "lmxq-setup: the package descriptor could not be fetched from any of 3 URLs (last: descriptor signature "
       "missing or invalid), 10 retries later; see /logs/lmxq.log"},
      {"nothing listening", descriptorFails(5, 7), 3,
       "lmxq-setup: the package descriptor could not be fetched from any of 3 URLs (last: Couldn't connect to "
       "server), 10 retries later; see /logs/lmxq.log"},
      {"package download without sources",
       [](FlowDlg& dlg) {
         dlg.OnDownloadResult(3, 809, "安装失败");
         for (int i = 0; i <= CMainDlg::kHiddenRetryLimit && dlg.IsWindow(); ++i) {
           dlg.SendMessage(uikit::kWmTimer, CMainDlg::kRetryTimer, 0);
         }
       },
       3,
       "lmxq-setup: the package could not be downloaded (no download source answered), 10 retries later; see "
       "/logs/lmxq.log"},
      {"damaged package",
       [](FlowDlg& dlg) {
         // The digest is set by hand because the failure line quotes it. Without a parameter the
         // damaged message refers to the MD5.
         dlg.expectedMd5_ = "0123456789abcdef0123456789abcdef";
         dlg.PostMessage(CMainDlg::kPackageDamagedMessage);
       },
       4,
       "lmxq-setup: the downloaded package " + installer +
           " does not match the MD5 0123456789abcdef0123456789abcdef of its descriptor (deleted); see "
           "/logs/lmxq.log"},
      {"installer exit status", [](FlowDlg& dlg) { dlg.PostMessage(CMainDlg::kInstallFailedMessage, 2, 3); }, 5,
       "lmxq-setup: the installer " + installer + " failed with exit status 3; see /logs/lmxq.log"},
      {"installer killed", [](FlowDlg& dlg) { dlg.PostMessage(CMainDlg::kInstallFailedMessage, 3, 9); }, 5,
       "lmxq-setup: the installer " + installer + " was killed by signal 9 (SIGKILL); see /logs/lmxq.log"},
      {"installer not started", [](FlowDlg& dlg) { dlg.PostMessage(CMainDlg::kInstallFailedMessage, 1, ENOEXEC); }, 5,
       "lmxq-setup: the installer " + installer + " could not be started: Exec format error; see /logs/lmxq.log"},
      {"tag file not written", [](FlowDlg& dlg) { dlg.PostMessage(CMainDlg::kInstallFailedMessage, 5, ELOOP); }, 5,
       "lmxq-setup: the installer " + installer + " ran, but the tag file " + install +
           "/tg.id could not be written: Too many levels of symbolic links; see /logs/lmxq.log"},
      {"package fails its SHA-256",
       [](FlowDlg& dlg) {
         dlg.expectedSha256_ = std::string(64, '0');
         // Parameter 1 makes the same message refer to the SHA-256, so the line quotes that digest
         // instead. The exit code remains 4.
         dlg.PostMessage(CMainDlg::kPackageDamagedMessage, 1);
       },
       4,
       "lmxq-setup: the downloaded package " + installer + " does not match the SHA-256 " + std::string(64, '0') +
           " of its descriptor (deleted); see /logs/lmxq.log"},
      {"descriptor without an MD5",
       [](FlowDlg& dlg) { dlg.OnDescriptorResult(3, Updater::kDescriptorDamaged, "1", ""); }, 4,
       "lmxq-setup: the package descriptor names no MD5; nothing was downloaded; see /logs/lmxq.log"},
      {"launcher not started", [](FlowDlg& dlg) { dlg.PostMessage(CMainDlg::kInstallFinishedMessage, ENOENT); }, 7,
       "lmxq-setup: installed into " + install + ", but the launcher " + install +
           "/LumioLauncher.exe did not start: No such file or directory; see /logs/lmxq.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's vector, so codes of the previous case must go before the exact
    // comparison below.
    quits.clear();
    SetOptions({"--hide"});
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    // The paths are assigned after Create, so that whatever a hidden start chose for itself is
    // replaced by the ones named in the expected lines.
    dlg.installDir_ = install;
    dlg.packageDir_ = temp_.Path() + "/package";
    uitest::BoxAnswerer answerer([](const uitest::SeenBox&) { return 2; });
    dlg.installerPath_ = installer;
    c.fail(dlg);
    for (int i = 0; i < 20 && dlg.IsWindow(); ++i) uitest::Pump(3);
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(quits, std::vector<int>{c.exitCode});
    EXPECT_TRUE(answerer.seen.empty());
    // The window is closed by now, but the dialog object still holds its reason. The line is built
    // from that, the exit code and the log path.
    EXPECT_EQ(SetupFailureNotice::Line(c.exitCode, dlg.FailureReason(), "/logs/lmxq.log"), c.line);
    MainApp::Instance().ResetOptionsForTest();
  }
}

// The question about an existing installation: "直接启动" starts its launcher with the game
// id and closes; "覆盖安装", or a launcher that does not start, opens the directory page.
TEST_F(Flow, ExistingInstallationQuestion) {
  struct Case {
    int answer;
    bool launcherRuns;
    bool closes;
  };
  // Answer 2 is "直接启动" and 1 is "覆盖安装". Only a direct start with a launcher that runs closes the
  // window. The middle row chooses the same button with a launcher that cannot be executed and
  // must end on the directory page, like the last row.
  const Case cases[] = {{2, true, true}, {2, false, false}, {1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer << " launcher runs " << c.launcherRuns);
    // An argument file left by an earlier case would satisfy the wait below, or break the check
    // that no launcher was started.
    std::filesystem::remove(temp_.File("old/launcher-args.txt"));
    const std::string launcher = PlantExistingInstall(c.launcherRuns);
    SetOptions({"-i", "9"});
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.ShowWindow();
    EXPECT_TRUE(dlg.installed_);
    EXPECT_EQ(dlg.launcherExe_, launcher);
    ASSERT_TRUE(dlg.HasTimer(CMainDlg::kExistingInstallTimer));
    uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) { return c.answer; });
    dlg.SendMessage(uikit::kWmTimer, CMainDlg::kExistingInstallTimer, 0);
    uitest::Pump(5);
    ASSERT_EQ(answerer.seen.size(), 1u);
    const uitest::SeenBox& box = answerer.seen[0];
    EXPECT_EQ(box.text, "您已经安装了岚禾星桥，是否覆盖安装？");
    EXPECT_EQ(box.okText, "覆盖安装");
    EXPECT_EQ(box.cancelText, "直接启动");
    EXPECT_TRUE(box.cancelShown);
    EXPECT_FALSE(box.closeShown);
    EXPECT_FALSE(dlg.HasTimer(CMainDlg::kExistingInstallTimer));
    EXPECT_EQ(dlg.IsWindow(), !c.closes);
    if (c.closes) {
      std::string args;
      // The launcher is a separate process and writes its file some time after the window has
      // closed, so the file is polled for a limited time.
      for (int i = 0; i < 300 && args.empty(); ++i) {
        uitest::Pump(5);
        args = testsupport::ReadFile(temp_.File("old/launcher-args.txt"));
      }
      EXPECT_EQ(args, "-i\n9\n-d\n");
    } else {
      EXPECT_EQ(dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 1);
      EXPECT_EQ(dlg.installDir_, temp_.File("old"));  // the old directory is proposed
      EXPECT_EQ(dlg.FindControl("edit_input")->GetText(), temp_.File("old"));
      // Gives a launcher started by mistake time to write its file. Without the wait the check for
      // its absence could pass too early.
      uitest::Pump(20);
      EXPECT_FALSE(std::filesystem::exists(temp_.File("old/launcher-args.txt")));
      dlg.SendMessage(uikit::kWmClose, 1, 0);
    }
    uitest::Pump(2);
    MainApp::Instance().ResetOptionsForTest();
  }
}

// A package that failed its check, or a descriptor that gives no valid MD5 to check it by.
TEST_F(Flow, DamagedPackageQuestion) {
  struct Case {
    bool hidden;
    int answer;
    bool closes;
    bool descriptor;
  };
  // The hidden rows carry answer 0 because no box is expected to ask for one. The descriptor rows
  // reach the same question through a descriptor result instead of the message about a failed
  // package check.
  const Case cases[] = {{false, 1, false, false},
                        {false, 2, true, false},
                        {true, 0, true, false},
                        {false, 2, true, true},
                        {true, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hidden " << c.hidden << " answer " << c.answer << " descriptor "
                                    << c.descriptor);
    quits.clear();
    FlowDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装", uikit::kWsPopup, 0));
    dlg.ShowWindow();
    dlg.packageDir_ = temp_.Path() + "/package";
    dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->SelectItem(2);
    // The page is put into the installing state with its animation timer running, so that a return
    // to "下载中" and a stopped timer are visible changes. The long interval keeps the timer from
    // firing during the test.
    dlg.FindControl("lb_download")->SetText("安装中");
    dlg.SetTimer(CMainDlg::kInstallAnimationTimer, 100000);
    if (c.hidden) SetOptions({"--hide"});
    uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) { return c.answer; });
    if (c.descriptor) {
      dlg.OnDescriptorResult(3, Updater::kDescriptorDamaged, "1", "");
    } else {
      dlg.PostMessage(CMainDlg::kPackageDamagedMessage);
    }
    for (int i = 0; i < 10; ++i) uitest::Pump(3);
    EXPECT_EQ(dlg.IsWindow(), !c.closes);
    if (c.hidden) {
      EXPECT_EQ(quits, std::vector<int>{kExitPackageDamaged});
    }
    if (c.hidden) {
      EXPECT_TRUE(answerer.seen.empty());
    } else {
      ASSERT_EQ(answerer.seen.size(), 1u);
      EXPECT_EQ(answerer.seen[0].text, "文件已损坏，请重新下载！");
      EXPECT_EQ(answerer.seen[0].okText, "重新下载");
      EXPECT_EQ(answerer.seen[0].cancelText, "退出安装");
      EXPECT_TRUE(answerer.seen[0].cancelShown);
      EXPECT_TRUE(answerer.seen[0].closeShown);
    }
    if (!c.closes) {
      EXPECT_FALSE(dlg.HasTimer(CMainDlg::kInstallAnimationTimer));
      EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), "下载中");  // downloading again
      dlg.SendMessage(uikit::kWmClose, 1, 0);
    }
    uitest::Pump(2);
    MainApp::Instance().ResetOptionsForTest();
  }
}

namespace {

// Every local disk read-only for this thread's private mount namespace, so no directory
// can be found for a hidden installation.
class ReadOnlyDisks {
 public:
  // A bind remount changes the flag of this one mount point and not the file system behind it, so
  // inside a private namespace the rest of the machine is unaffected. Only mounts that were really
  // changed are remembered; one that refuses is passed over and stays as it was.
  ReadOnlyDisks() {
    for (const std::string& mount : CInstallDirChooser::LocalMountPoints()) {
      if (::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
        done_.push_back(mount);
      }
    }
  }
  ~ReadOnlyDisks() {
    // Undone in reverse order, and only for the mounts recorded by the constructor. Remounting
    // without the read-only flag makes them writable again.
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      ::mount(nullptr, it->c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
    }
  }

 private:
  std::vector<std::string> done_;
};

}  // namespace

TEST_F(Flow, HiddenModeWithoutAUsableDirectoryCloses) {
  // This has to come before ReadOnlyDisks: the remounts are meant for the private namespace only,
  // and without it the test is skipped.
  if (!uitest::PrivateMounts()) GTEST_SKIP() << "needs root for a private mount namespace";
  SetOptions({"--hide"});
  {
    // The disks are read-only just for this block, which covers the choice of the directory during
    // Create. Leaving it restores them, also when the skip below returns early.
    ReadOnlyDisks readOnly;
    if (!dlg_.SilentInstallDir().empty()) GTEST_SKIP() << "the program's folder is not on a local disk";
    ASSERT_TRUE(dlg_.Create(nullptr, "安装", uikit::kWsPopup, 0));
  }
  EXPECT_EQ(dlg_.installDir_, "");
  EXPECT_TRUE(dlg_.IsWindow());  // the close is posted
  uitest::Pump(10);
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{6});  // no usable directory
  // Only the beginning is compared, since the path that follows depends on where the test program
  // lies. A result of 0 from rfind with position 0 means that the text starts with this prefix.
  EXPECT_EQ(dlg_.FailureReason().rfind("no usable install directory beside /", 0), 0u) << dlg_.FailureReason();
}
