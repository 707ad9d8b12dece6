/*
 * Drives the setup window through its named controls and checks the page, texts, progress bar and
 * quit code that result. The fixture's Open() puts a settings overlay in place and then creates
 * the window, so the candidate install roots are known from the start; clicks are sent as
 * notifications. The page index in tb_main tells how far a click got: 0 is the start page, 1 the
 * directory page, 2 the progress page. A modal box blocks the click that opens it, so the answer
 * is queued beforehand, with a zero timer or a BoxAnswerer. Tests that need real free space or a
 * read-only disk mount their own and are skipped where that is impossible.
 */
#include "app/MainDlg.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdlib>

#include "app/SetupExitCode.h"
#include "commonlib/uikit/BrowseForFolder.h"
#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ProgressUI.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "tests/app/UiTestSupport.h"

namespace {

// Makes the state behind the progress bar and the directories accessible, so a test can set any
// stage of a download or installation without running one.
class TestMainDlg : public CMainDlg {
 public:
  using CMainDlg::completedBytes_;
  using CMainDlg::flashOffset_;
  using CMainDlg::installDir_;
  using CMainDlg::installProgress_;
  using CMainDlg::localInstaller_;
  using CMainDlg::packageDir_;
  using CMainDlg::totalBytes_;
};

// Takes the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public slots:
  // QDesktopServices calls this by its name, given as a string, so it has to stay a slot that
  // takes a QUrl.
  void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }

 public:
  std::vector<std::string> urls;
};

// Follows each part of the progress image description, the last one included. The texts are
// compared whole, so the number of tabs and blanks matters.
const char* const kSep = " \t\t\t\t\t\t\t\t\t   ";

// Members are destroyed in reverse order: the window goes before the settings overlay and the
// mounted disks it was working with.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::SetQuitHandlerForTest([this](int code) { quits.push_back(code); });
    // Without private mounts both paths stay empty, which is how HaveDisks() knows to skip. The
    // size is in megabytes: 200 appears in the window as 200.00MB.
    if (uitest::PrivateMounts()) {
      tree_ = std::make_unique<uitest::DiskTree>();
      big_ = tree_->Disk("big", 200);
      readOnly_ = tree_->Disk("readonly", 200, true);
    }
  }
  void TearDown() override {
    if (dlg_.IsWindow()) dlg_.SendMessage(uikit::kWmClose, 1, 0);
    uitest::Pump(5);
    // Both handlers are process-wide and refer to objects of the finished test, so they are taken
    // out before the next one starts.
    uikit::SetBrowseForFolderForTest({});
    uikit::SetQuitHandlerForTest({});
  }
  bool HaveDisks() const { return !big_.empty() && !readOnly_.empty(); }

  // Creates the window with `roots` as the candidate install roots.
  void Open(const std::string& roots) {
    // `roots` may hold several directories separated by semicolons. The overlay has to outlive the
    // window's use of the settings, so the fixture keeps it.
    overlay_ = std::make_unique<uitest::SettingsOverlay>("[system]\ninstall_roots = " + roots + "\n");
    ASSERT_TRUE(overlay_->ok());
    // A failed ASSERT leaves only Open(); the calling test carries on with its next line.
    ASSERT_TRUE(dlg_.Create(nullptr, "安装云岭王朝", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
    dlg_.CenterWindow();
    dlg_.ShowWindow();
  }
  // The notification is handled before SendNotify returns, so the tests can check the outcome on
  // the next line. If the handler opens a modal box, the call returns only once that box is
  // answered.
  void Click(const char* name) { dlg_.SendNotify(dlg_.FindControl(name), "click"); }
  int Page() { return dlg_.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(); }
  std::string Text(const char* name) { return dlg_.FindControl(name)->GetText(); }

  std::unique_ptr<uitest::DiskTree> tree_;
  std::string big_, readOnly_;
  std::unique_ptr<uitest::SettingsOverlay> overlay_;
  TestMainDlg dlg_;
  std::vector<int> quits;
};

}  // namespace

TEST_F(MainWindow, LayoutHasItsControlsAndStartsOnTheStartPage) {
  Open("/no-such-root");
  EXPECT_EQ(dlg_.GetClientSize(), QSize(540, 355));
  EXPECT_EQ(Page(), 0);
  for (const char* name : {"tb_main", "vlt_install", "btn_install", "opt_agree", "btn_agreement", "btn_free",
                           "vlt_content", "edit_input", "btn_select", "lb_tip", "btn_install2", "pro_InstallProgress",
                           "lb_download", "lb_speed", "btn_min", "btn_close"}) {
    EXPECT_NE(dlg_.FindControl(name), nullptr) << name;
  }
  EXPECT_EQ(Text("opt_agree"), "同意");
  EXPECT_TRUE(dlg_.FindControl<uikit::COptionUI>("opt_agree")->IsSelected());
  EXPECT_EQ(Text("lb_download"), "下载中");
  EXPECT_EQ(Text("lb_tip"), "");
  // The 500 pixels of width are the scale for the fill values expected in the progress tests
  // below.
  EXPECT_EQ(dlg_.FindControl("pro_InstallProgress")->GetPos().size(), QSize(500, 30));
  EXPECT_EQ(dlg_.FindControl("pro_InstallProgress")->GetBkImage(), CMainDlg::kProgressBackground);
  EXPECT_EQ(dlg_.FindControl("btn_min")->GetWidget()->toolTip(), "最小化");
  EXPECT_EQ(dlg_.FindControl("btn_close")->GetWidget()->toolTip(), "关闭");
  EXPECT_EQ(Text("lb_caption"), "安装云岭王朝");
}

// A skin without one of the controls the window drives ends the program at start with
// the skin's exit code instead of failing at the first step that needs the control.
TEST_F(MainWindow, SkinWithoutADrivenControlEndsAtStart) {
  QDir builtIn(":/skin/");
  // Four controls, taken one at a time, so each round shows that this one missing name is enough
  // to stop the start.
  for (const char* name : {"tb_main", "edit_input", "pro_InstallProgress", "lb_speed"}) {
    // A fresh copy for each round, so the control renamed in one is back in the next.
    QTemporaryDir skin;
    ASSERT_TRUE(skin.isValid());
    for (const QString& file : builtIn.entryList(QDir::Files)) {
      ASSERT_TRUE(QFile::copy(builtIn.filePath(file), skin.filePath(file))) << file.toStdString();
    }
    QFile layout(skin.filePath("InstallPackages.xml"));
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    QByteArray xml = layout.readAll();
    layout.close();
    const QByteArray attribute = QByteArray("name=\"") + name + "\"";
    ASSERT_TRUE(xml.contains(attribute)) << name;
    // Renaming leaves the layout well-formed and the control in place; only the lookup by name
    // fails.
    xml.replace(attribute, QByteArray("name=\"") + name + "_gone\"");
    // Files copied out of Qt's resources are read-only, so opening the copy for writing would
    // fail. Removing it first lets the next open create a new one.
    QFile::remove(layout.fileName());
    ASSERT_TRUE(layout.open(QIODevice::WriteOnly));
    layout.write(xml);
    layout.close();
    // The skin root is process-wide. It is put back right after the window is destroyed, ahead of
    // the last check, so later rounds and tests get the built-in skin.
    uikit::SkinResource::SetRoot(skin.path() + "/");
    quits.clear();
    {
      // Create's result is not looked at: what counts is that no window is left after pumping and
      // that exactly one quit code arrived.
      CMainDlg dlg;
      dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup, 0);
      uitest::Pump(5);
      EXPECT_FALSE(dlg.IsWindow()) << name;
    }
    uikit::SkinResource::SetRoot(":/skin/");
    EXPECT_EQ(quits, std::vector<int>{kExitStartupFailed}) << name;
  }
}

TEST_F(MainWindow, AgreementUntickedShowsTheBoxAndNothingElse) {
  Open("/tmp");
  dlg_.FindControl<uikit::COptionUI>("opt_agree")->Selected(false);
  // Both ways forward, the quick one and the custom one, must be held back by the same check.
  for (const char* button : {"btn_install", "btn_free"}) {
    std::string text, title;
    // Both start as the opposite of what is expected, so the test fails if the callback does not
    // run.
    bool cancelShown = true, closeShown = false;
    int boxes = 0;
    // Runs inside the box's own event loop, because the click further down does not return until
    // the box is answered. Reading the texts and pressing OK therefore both have to happen in
    // here.
    QTimer::singleShot(0, [&] {
      boxes = static_cast<int>(uitest::OpenBoxes().size());
      CMsgBoxDlg* box = uitest::OpenBox();
      ASSERT_NE(box, nullptr);
      text = box->FindControl("lb_text")->GetText();
      title = box->FindControl("lb_title")->GetText();
      cancelShown = box->FindControl("btn_cancel")->GetWidget()->isVisibleTo(box->GetRoot());
      closeShown = box->FindControl("btn_close")->GetWidget()->isVisibleTo(box->GetRoot());
      box->FindControl<uikit::CButtonUI>("btn_ok")->click();
    });
    Click(button);
    EXPECT_EQ(boxes, 1) << button;
    EXPECT_EQ(text, "未勾选“同意软件许可协议”。") << button;
    EXPECT_EQ(title, "提示信息") << button;
    EXPECT_FALSE(cancelShown) << button;
    EXPECT_TRUE(closeShown) << button;
    EXPECT_EQ(Page(), 0) << button;
    // No directory may have been proposed, since the refusal comes before any of the install
    // steps.
    EXPECT_EQ(dlg_.installDir_, "") << button;
    EXPECT_EQ(Text("edit_input"), "") << button;
    EXPECT_EQ(Text("lb_tip"), "") << button;
  }
  EXPECT_TRUE(dlg_.IsWindow());
}

TEST_F(MainWindow, CustomInstallProposesAndChecksADirectory) {
  if (!HaveDisks()) GTEST_SKIP() << "needs root for tmpfs disks";
  // The missing root and the read-only one come first, so the proposal shows that both are passed
  // over in favour of the third, which is writable and has 200 MB for the 150 needed.
  Open("/no-such-root;" + readOnly_ + ";" + big_);
  Click("btn_free");
  EXPECT_EQ(Page(), 1);
  const std::string proposal = big_ + "/岚禾网络/岚禾星桥";
  EXPECT_EQ(Text("edit_input"), proposal);
  EXPECT_EQ(dlg_.installDir_, proposal);
  auto* tip = dlg_.FindControl<uikit::CLabelUI>("lb_tip");
  EXPECT_EQ(tip->GetText(), "所需磁盘空间：150.00MB          可用磁盘空间：200.00MB");
  EXPECT_EQ(tip->GetTextColor(), 0xFF444343u);
  EXPECT_TRUE(dlg_.FindControl("btn_install2")->IsEnabled());

  // typing re-checks at once
  auto* edit = dlg_.FindControl<uikit::CEditUI>("edit_input");
  // SetText counts as typing: the hint, its colour and the button change without another click.
  // The read-only disk has the space, so the refusal is about permission.
  edit->SetText(readOnly_ + "/岚禾星桥");
  EXPECT_EQ(tip->GetText(), "该目录权限不足，请选择其他目录安装");
  EXPECT_EQ(tip->GetTextColor(), 0xFFFF0000u);
  EXPECT_FALSE(dlg_.FindControl("btn_install2")->IsEnabled());
  // A path without a leading slash is refused as invalid, which is a different message from the
  // permission one.
  edit->SetText("岚禾星桥");
  EXPECT_EQ(tip->GetText(), "安装目录无效，请选择正确的目录");
  EXPECT_FALSE(dlg_.FindControl("btn_install2")->IsEnabled());
  edit->SetText(big_ + "/mine");
  EXPECT_TRUE(dlg_.FindControl("btn_install2")->IsEnabled());
  // The typed directory replaces the proposal, and the package is to be stored in the same place.
  Click("btn_install2");
  EXPECT_EQ(Page(), 2);
  EXPECT_EQ(dlg_.installDir_, big_ + "/mine");
  EXPECT_EQ(dlg_.packageDir_, big_ + "/mine");
}

// With no writable root the read-only one is still proposed, but the quick install stops at the
// directory page with the reason shown. The empty packageDir_ shows that the installation was not
// begun.
TEST_F(MainWindow, InstallWithoutAUsableDirectoryOpensTheDirectoryPage) {
  if (!HaveDisks()) GTEST_SKIP() << "needs root for tmpfs disks";
  Open(readOnly_);
  Click("btn_install");
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(Text("edit_input"), readOnly_ + "/岚禾网络/岚禾星桥");
  EXPECT_EQ(Text("lb_tip"), "该目录权限不足，请选择其他目录安装");
  EXPECT_FALSE(dlg_.FindControl("btn_install2")->IsEnabled());
  EXPECT_EQ(dlg_.packageDir_, "");
}

// The quick install uses the same proposal as the custom one but skips page 1. The speed text is
// still empty, as nothing has been received yet.
TEST_F(MainWindow, InstallWithAUsableDirectoryGoesStraightToProgress) {
  if (!HaveDisks()) GTEST_SKIP() << "needs root for tmpfs disks";
  Open(big_);
  Click("btn_install");
  EXPECT_EQ(Page(), 2);
  EXPECT_EQ(dlg_.installDir_, big_ + "/岚禾网络/岚禾星桥");
  EXPECT_EQ(dlg_.packageDir_, dlg_.installDir_);
  EXPECT_EQ(Text("lb_download"), "下载中");
  EXPECT_EQ(Text("lb_speed"), "");
}

TEST_F(MainWindow, BrowsingAppendsTheFolderName) {
  Open("/no-such-root");
  Click("btn_free");
  std::vector<std::string> asked;
  std::string answer;
  // Replaces the folder dialog. `answer` is captured by reference, so the loop below changes the
  // reply of the next call by assigning to it.
  uikit::SetBrowseForFolderForTest([&](const std::string& initial) {
    asked.push_back(initial);
    return answer;
  });
  struct Case {
    std::string answer, expected;
  };
  // The cases share one window and build on each other: the cancelled one expects the directory
  // left by the case before it. A trailing slash must not be doubled, neither in "/data/Games/"
  // nor in "/".
  for (const Case& c : std::vector<Case>{{"/data/Games", "/data/Games/岚禾星桥"},
                                         {"/data/Games/", "/data/Games/岚禾星桥"},
                                         {"", "/data/Games/岚禾星桥"},  // cancelled: unchanged
                                         {"/", "/岚禾星桥"}}) {
    answer = c.answer;
    Click("btn_select");
    EXPECT_EQ(Text("edit_input"), c.expected) << c.answer;
    EXPECT_EQ(dlg_.installDir_, c.expected) << c.answer;
  }
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1], "/data/Games/岚禾星桥");  // starts at the directory shown
}

TEST_F(MainWindow, AgreementLinkOpensTheConfiguredPage) {
  // Open() sets only the install roots, so this test writes its own overlay with the agreement
  // address.
  overlay_ = std::make_unique<uitest::SettingsOverlay>(
      "[endpoints]\nagreement_url = https://www.lmxq.example/xy/\n[system]\ninstall_roots = /no-such-root\n");
  ASSERT_TRUE(overlay_->ok());
  ASSERT_TRUE(dlg_.Create(nullptr, "安装云岭王朝", uikit::kWsPopup, 0));
  UrlCatcher catcher;
  // The handler is global to the application and holds a plain pointer to a local object, so it is
  // unset right after the click.
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  Click("btn_agreement");
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.urls, std::vector<std::string>{"https://www.lmxq.example/xy/"});
  EXPECT_EQ(Page(), 0);
}

// No browser to hand the licence page to: a box shows the whole address in a field the
// user can select it in, and its one button copies it.
TEST_F(MainWindow, AgreementLinkWithoutABrowserShowsTheAddressToCopy) {
  const std::string url = "https://www.lmxq.example/xy/licence/2024/terms-and-conditions-of-use.html";
  overlay_ = std::make_unique<uitest::SettingsOverlay>("[endpoints]\nagreement_url = " + url +
                                                       "\n[system]\ninstall_roots = /no-such-root\n");
  ASSERT_TRUE(overlay_->ok());
  ASSERT_TRUE(dlg_.Create(nullptr, "安装云岭王朝", uikit::kWsPopup, 0));
  dlg_.ShowWindow();
  // A machine without xdg-open or any other opener.
  testsupport::TempDir emptyPath("nobrowser");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", emptyPath.Path().c_str(), 1);
  // Qt may also start the program named in this variable, so an empty PATH alone would not be
  // enough.
  unsetenv("BROWSER");
  // Emptied so that the address found there at the end can only come from the box's button.
  QGuiApplication::clipboard()->clear();
  std::string shown;
  bool readOnly = false, codeLineShown = true;
  uitest::BoxAnswerer answerer([&](const uitest::SeenBox&) {
    CMsgBoxDlg* box = uitest::OpenBox();
    auto* address = box->FindControl<uikit::CEditUI>("edit_address");
    // Taken over only when the field is visible, so a hidden field that has the right text would
    // still fail the test.
    if (address && address->isVisibleTo(box->GetRoot())) shown = address->GetText();
    readOnly = address && address->isReadOnly();
    codeLineShown = box->FindControl("lb_code")->GetWidget()->isVisibleTo(box->GetRoot());
    return 1;
  });
  Click("btn_agreement");
  // Restored before the first ASSERT, which could leave the test with PATH still pointing to the
  // empty directory.
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_EQ(answerer.seen[0].title, "提示信息");
  EXPECT_EQ(answerer.seen[0].text, "无法打开浏览器，请复制以下网址访问：");
  EXPECT_EQ(answerer.seen[0].okText, "复制网址");
  EXPECT_FALSE(answerer.seen[0].cancelShown);
  EXPECT_EQ(shown, url);
  EXPECT_TRUE(readOnly);
  EXPECT_FALSE(codeLineShown);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  EXPECT_EQ(Page(), 0);
  EXPECT_TRUE(dlg_.IsWindow());
}

// The desktop entry that starts lmxq-setup carries the window's own title.
TEST_F(MainWindow, DesktopEntryNameIsTheWindowTitle) {
  std::string error;
  // Parses the built-in settings directly, so the title compared is the default one and not one
  // from an overlay.
  auto parsed = platform::Settings::Parse(platform::Settings::BuiltinText(), "", "built-in", error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_TRUE(dlg_.Create(nullptr, parsed->Title(), uikit::kWsPopup, 0));
  const std::string entry = testsupport::ReadFile(std::string(LMXQ_BINARY_DIR) + "/app/lmxq-setup.desktop");
  ASSERT_FALSE(entry.empty());
  // The leading newline ties the match to the start of a line.
  const std::string key = "\nName[zh_CN]=";
  const size_t at = entry.find(key);
  ASSERT_NE(at, std::string::npos) << entry;
  // `at` is the newline before the key, so the search for the line's end starts one further. With
  // "X\nName[zh_CN]=AB\n", at is 1, the key has 13 characters and the next newline is at 16: the
  // name starts at 14 and is 16 - 1 - 13 = 2 long. If the line is the last and has no newline,
  // substr stops at the end of the text.
  const std::string name = entry.substr(at + key.size(), entry.find('\n', at + 1) - at - key.size());
  EXPECT_EQ(name, dlg_.GetHWND()->windowTitle().toStdString());
  EXPECT_EQ(name, dlg_.FindControl("lb_caption")->GetText());
}

TEST_F(MainWindow, TwoCloseClicksOpenOneQuitBox) {
  Open("/no-such-root");
  int boxes = 0;
  std::string title, text;
  QTimer::singleShot(0, [&] {
    // This call comes from within the first box's loop. It has to return without opening a second
    // box, otherwise it would block here.
    Click("btn_close");  // a second click while the question is open
    boxes = static_cast<int>(uitest::OpenBoxes().size());
    CMsgBoxDlg* box = uitest::OpenBox();
    ASSERT_NE(box, nullptr);
    title = box->FindControl("lb_title")->GetText();
    text = box->FindControl("lb_text")->GetText();
    box->FindControl<uikit::CButtonUI>("btn_cancel")->click();
  });
  Click("btn_close");
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(title, "退出安装");
  EXPECT_EQ(text, "是否退出安装？");
  uitest::Pump();
  EXPECT_TRUE(dlg_.IsWindow());  // "取消" keeps the window
  EXPECT_TRUE(quits.empty());

  // The second round answers OK, which shows that a cancelled question does not stop the next
  // click from asking again.
  QTimer::singleShot(0, [&] { uitest::OpenBox()->FindControl<uikit::CButtonUI>("btn_ok")->click(); });
  Click("btn_close");
  uitest::Pump();
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{8});  // the user quit before installing
}

TEST_F(MainWindow, CloseRequestWhileTheQuestionIsOpenAnswersItAndCloses) {
  Open("/no-such-root");
  // A close from the program while the box is up: nobody presses a button, yet the box must go
  // away, the blocked click return and the window end with the same code as a confirmed quit.
  QTimer::singleShot(0, [&] { dlg_.Close(1); });
  Click("btn_close");
  uitest::Pump();
  EXPECT_TRUE(uitest::OpenBoxes().empty());
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{8});  // the user quit before installing
}

TEST_F(MainWindow, EscapeClosesAndMinimiseMinimises) {
  Open("/no-such-root");
  Click("btn_min");
  EXPECT_TRUE(dlg_.IsMinimized());
  // Closing the widget must not bypass the window's own close path, so this has no effect.
  dlg_.GetHWND()->close();  // the window system's close is off for this window
  uitest::Pump();
  EXPECT_TRUE(dlg_.IsWindow());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Nothing is queued to answer a box, so Escape has to close the window without asking.
  QApplication::sendEvent(dlg_.GetHWND(), &esc);
  uitest::Pump();
  EXPECT_FALSE(dlg_.IsWindow());
  EXPECT_EQ(quits, std::vector<int>{8});  // the user quit before installing
}

TEST_F(MainWindow, PaintProgressDescriptions) {
  Open("/no-such-root");
  // The first five fields are the state before the call. `fill` is the expected width in pixels on
  // the 500 wide bar and `d` the expected highlight offset afterwards.
  struct Case {
    bool local;
    int64_t total, completed;
    int install, offset;
    bool animate;
    int fill, d;
  };
  // After a download the fill is 450 * completed / total + 50 * install / 900, so the
  // second-to-last downloaded case gives 450 + 25 = 475. A local package uses 500 * install / 900,
  // here 250. Without a total a download shows nothing, even with install at 500.
  const std::vector<Case> cases = {
      {false, 0, 0, 0, 0, false, 0, 0},              // nothing known yet: empty bar
      {false, 0, 0, 500, 0, false, 0, 0},            // no total: still empty
      {false, 1000, 400, 0, 300, false, 180, 300},   // 40 % of the download = 36 % of the bar
      {false, 7, 1, 0, 0, false, 64, 0},             // 64.28… truncated
      {false, 1000, 1000, 900, 10, false, 500, 10},  // download done, installation done
      {false, 1000, 1000, 450, 10, false, 475, 10},  // halfway through the installation
      {true, 0, 0, 450, 100, true, 250, 103},        // local package: the installation fills it all
      {false, 1000, 0, 0, 579, true, 0, 0},          // the highlight wraps at w + 80
  };
  auto* bar = dlg_.FindControl<uikit::CProgressUI>("pro_InstallProgress");
  for (const Case& c : cases) {
    dlg_.localInstaller_ = c.local;
    dlg_.totalBytes_ = c.total;
    dlg_.completedBytes_ = c.completed;
    dlg_.installProgress_ = c.install;
    dlg_.flashOffset_ = c.offset;
    // Only an animated call moves the highlight, by 3: 100 becomes 103, while 579 would become
    // 582, past 580, and starts again at 0.
    dlg_.PaintProgress(c.animate);
    EXPECT_EQ(bar->GetValue(), c.fill);
    EXPECT_EQ(dlg_.flashOffset_, c.d);
    EXPECT_EQ(bar->GetBkImage(), CMainDlg::ProgressImage(500, c.fill, c.d));
  }
  // the text itself, for a case with every part in use
  EXPECT_EQ(CMainDlg::ProgressImage(500, 180, 300),
            std::string("file='progress_bk.png' dest='0,0,500,30'") + kSep +
                "file='progress_fore.png' corner='0,10,110,10' dest='0,0,180,30'" + kSep +
                "file='pro_flash_bk.png' corner='0,0,0,0' dest='220,0,300,30' source='0,0,80,30'" + kSep +
                "file='pro_flash_fore.png' corner='0,0,0,0' dest='70,0,180,30' source='0,0,110,30'" + kSep);
  // An empty bar still lists all four parts with widths of zero. The left and right corners follow
  // the fill up to 110, so here they are 0.
  EXPECT_EQ(CMainDlg::ProgressImage(500, 0, 0),
            std::string("file='progress_bk.png' dest='0,0,500,30'") + kSep +
                "file='progress_fore.png' corner='0,10,0,10' dest='0,0,0,30'" + kSep +
                "file='pro_flash_bk.png' corner='0,0,0,0' dest='0,0,0,30' source='80,0,80,30'" + kSep +
                "file='pro_flash_fore.png' corner='0,0,0,0' dest='0,0,0,30' source='0,0,0,30'" + kSep);
  // The highlight ends at the offset and is 80 wide on the track and 230 on the fill. At offset 40
  // its left part is cut off: the track piece starts at 80 - 40 = 40 in its picture, the fill
  // piece at 230 - 40 = 190. At offset 300 above nothing is cut on the left, giving 300 - 80 = 220
  // and 300 - 230 = 70, but the fill piece stops at the fill's edge, 180, which leaves 110 of its
  // picture.
  EXPECT_EQ(CMainDlg::ProgressImage(500, 60, 40),
            std::string("file='progress_bk.png' dest='0,0,500,30'") + kSep +
                "file='progress_fore.png' corner='0,10,60,10' dest='0,0,60,30'" + kSep +
                "file='pro_flash_bk.png' corner='0,0,0,0' dest='0,0,40,30' source='40,0,80,30'" + kSep +
                "file='pro_flash_fore.png' corner='0,0,0,0' dest='0,0,40,30' source='190,0,230,30'" + kSep);
}

TEST_F(MainWindow, TheHighlightTimerMovesTheBarAndOnlyTrackAndFillAreDrawn) {
  Open("/no-such-root");
  // 200 of 450 is four ninths; times the download's 450 pixels that is 200 pixels, or 40 % of 500.
  dlg_.totalBytes_ = 450;
  dlg_.completedBytes_ = 200;  // 40 % of the bar
  auto* bar = dlg_.FindControl<uikit::CProgressUI>("pro_InstallProgress");
  // The timer's notification is sent by hand, so exactly one step of 3 is made.
  dlg_.SendNotify(bar, "timer", CMainDlg::kFlashTimer);
  EXPECT_EQ(dlg_.flashOffset_, 3);
  EXPECT_EQ(bar->GetValue(), 200);
  dlg_.FindControl<uikit::CTabLayoutUI>("tb_main")->SelectItem(2);
  QImage shot = bar->GetWidget()->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(500, 30));
  // The fill ends at 200, so x = 100 lies in it and x = 400 on the bare track; y = 15 is the
  // middle of the bar and y = 3 above the rail. The highlight is at offset 3, too far left to tint
  // either point.
  QColor filled = shot.pixelColor(100, 15), track = shot.pixelColor(400, 15), outside = shot.pixelColor(100, 3);
  // The colours are compared with a margin rather than exactly, so small changes to the pictures
  // do not break the test.
  EXPECT_GT(filled.blue(), filled.red() + 80) << "fill is blue";
  EXPECT_LT(std::abs(track.red() - track.blue()), 30) << "track is grey";
  EXPECT_EQ(outside, shot.pixelColor(400, 3)) << "nothing is drawn above the rail";
}

#include "MainDlg_test.moc"
