// Every view of the installer's windows, reached the way a user reaches it where that is
// cheap (clicks, the window's own messages) and otherwise with the texts and buttons the
// window itself uses: the three pages in their states and each message box. The views
// are shown in the language currently loaded; a visitor sees each one while it is open
// (inside a box's modal run). Shared by the screenshots, the keyboard, the accessibility
// and the text-fit tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/MainDlg.h"
#include "app/MsgBoxDlg.h"
#include "app/UiLanguage.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace uitest {

// Loads a language's translations for one test; the texts as written come back after it.
class LanguageScope {
 public:
  explicit LanguageScope(UiLanguage::Language language) { ok_ = UiLanguage::Apply(language); }
  ~LanguageScope() { UiLanguage::Unload(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The name of the control that has the keyboard focus, "" when none has.
inline std::string FocusedName() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus->objectName().toStdString() : std::string();
}

// Presses a key as the keyboard does: to the control with the focus, else the active window.
inline void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
  QApplication::processEvents();
}

// Makes `window` the active window with no control focused, as when it has just opened.
inline bool Activate(uikit::WindowImplBase* window) {
  QWidget* native = window->GetHWND();
  native->activateWindow();
  if (!QTest::qWaitForWindowActive(native, 2000)) return false;
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  return true;
}

// The focus stops Tab (or Shift+Tab) visits from a fresh window until one comes round again.
inline std::vector<std::string> TabCycle(uikit::WindowImplBase* window, bool backwards = false) {
  std::vector<std::string> stops;
  if (!Activate(window)) return stops;
  for (int i = 0; i < 12; ++i) {
    Press(backwards ? Qt::Key_Backtab : Qt::Key_Tab);
    const std::string name = FocusedName();
    if (!stops.empty() && name == stops.front()) break;
    stops.push_back(name);
  }
  return stops;
}

// Tabs from a fresh window until `name` has the focus; false when Tab never gets there.
inline bool TabTo(uikit::WindowImplBase* window, const std::string& name) {
  if (!Activate(window)) return false;
  for (int i = 0; i < 12 && FocusedName() != name; ++i) Press(Qt::Key_Tab);
  return FocusedName() == name;
}

struct View {
  std::string name;
  std::vector<QWidget*> windows;  // bottom to top, as they are to be photographed
  uikit::WindowImplBase* front;   // the one that takes the keys
  std::string focusTarget;        // the control a screenshot shows focused
};

class ViewTour {
 public:
  // Window classes may widen what the tour reaches of the install window.
  class Dlg : public CMainDlg {
   public:
    using CMainDlg::completedBytes_;
    using CMainDlg::totalBytes_;
  };

  // `disk` and `fullDisk`: roots with more and with less free space than an installation needs.
  ViewTour(std::string disk, std::string fullDisk) : disk_(std::move(disk)), fullDisk_(std::move(fullDisk)) {}

  void Run(const std::function<void(const View&)>& visit) {
    SettingsOverlay overlay("[system]\ninstall_roots = " + disk_ +
                            "\n[endpoints]\nagreement_url = https://www.lmxq.example/xy/\n");
    ASSERT_TRUE(overlay.ok());
    Dlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
    dlg.CenterWindow();
    dlg.ShowWindow();
    Pump(5);
    Pages(dlg, visit);
    Boxes(dlg, visit);
    dlg.SendMessage(uikit::kWmClose, 1, 0);
    Pump(5);
  }

 private:
  void Page(Dlg& dlg, const std::string& name, const std::string& focus,
            const std::function<void(const View&)>& visit) {
    Pump(5);
    visit(View{name, {dlg.GetHWND()}, &dlg, focus});
  }

  void Pages(Dlg& dlg, const std::function<void(const View&)>& visit) {
    auto* tabs = dlg.FindControl<uikit::CTabLayoutUI>("tb_main");
    auto* edit = dlg.FindControl<uikit::CEditUI>("edit_input");
    Page(dlg, "start-page", "btn_install", visit);
    dlg.SendNotify(dlg.FindControl("btn_free"), "click");
    ASSERT_EQ(tabs->GetCurSel(), 1);
    Page(dlg, "directory-page-passing", "btn_install2", visit);
    edit->SetText(fullDisk_ + "/岚禾网络/岚禾星桥");
    Page(dlg, "directory-page-no-space", "btn_select", visit);
    edit->SetText("no/such/place");
    Page(dlg, "directory-page-invalid", "edit_input", visit);

    tabs->SelectItem(2);
    // 40 % of the bar: 200 of 450 MiB downloaded (the download fills 90 % of it)
    dlg.OnDownloadProgress(450ull << 20, 200ull << 20, 2465792);
    dlg.PaintProgress(false);
    Page(dlg, "progress-page-downloading", "btn_close", visit);
    // the widest progress line there can be
    dlg.OnDownloadProgress((1ull << 40) - 1, 0, (1ull << 30) - 1);
    Page(dlg, "progress-page-widest", "btn_close", visit);
    dlg.totalBytes_ = dlg.completedBytes_ = 1;
    dlg.SendMessage(CMainDlg::kInstallingMessage);
    dlg.FindControl("lb_speed")->SetText("90%");
    dlg.PaintProgress(false);
    Page(dlg, "progress-page-installing", "btn_close", visit);
    tabs->SelectItem(0);
  }

  // Shows the box `open` opens, lets the visitor see it, then closes it with `answer`.
  void Box(Dlg* owner, const std::string& name, int answer, const std::function<void()>& open,
           const std::function<void(const View&)>& visit) {
    bool seen = false;
    QObject guard;  // a box that never opened leaves no pending look behind
    QTimer::singleShot(0, &guard, [&] {
      CMsgBoxDlg* box = OpenBox();
      if (!box) return;
      seen = true;
      Pump(5);
      std::vector<QWidget*> windows;
      if (owner) windows.push_back(owner->GetHWND());
      windows.push_back(box->GetHWND());
      visit(View{name, windows, box, "btn_ok"});
      box->Close(answer);
    });
    open();
    EXPECT_TRUE(seen) << name << " did not open";
  }

  void Boxes(Dlg& dlg, const std::function<void(const View&)>& visit) {
    const auto tr = [](const char* text, const char* which = nullptr) {
      return CMainDlg::tr(text, which).toStdString();
    };
    Box(
        nullptr, "box-second-instance", 2,
        [] {
          ShowMessageBox(nullptr, QCoreApplication::translate("main", "提示信息").toStdString(),
                         QCoreApplication::translate("main", "您已经运行了一个星桥安装程序。").toStdString(), "", "",
                         "", true, false);
        },
        visit);
    Box(
        &dlg, "box-quit", 2, [&] { dlg.SendNotify(dlg.FindControl("btn_close"), "click"); }, visit);
    dlg.FindControl<uikit::COptionUI>("opt_agree")->Selected(false);
    Box(
        &dlg, "box-agreement", 2, [&] { dlg.SendNotify(dlg.FindControl("btn_install"), "click"); }, visit);
    dlg.FindControl<uikit::COptionUI>("opt_agree")->Selected(true);
    Box(
        &dlg, "box-connection-failure", CMainDlg::kRetryBoxOutdated,
        [&] { dlg.SendMessage(CMainDlg::kRetryBoxMessage, 28, 5); }, visit);
    Box(
        &dlg, "box-damaged-package", 2,
        [&] {
          ShowMessageBox(&dlg, tr("提示信息"), tr("文件已损坏，请重新下载！"), tr("重新下载"), tr("退出安装", "button"),
                         "", true, true);
        },
        visit);
    Box(
        &dlg, "box-install-failed", 2,
        [&] {
          ShowMessageBox(&dlg, tr("提示信息"), tr("安装失败"), tr("重试"), tr("退出安装", "button"), "code:1 type:2",
                         true, true);
        },
        visit);
    {
      // No browser on this machine: the box with the licence address.
      testsupport::TempDir emptyPath("nobrowser");
      const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
      setenv("PATH", emptyPath.Path().c_str(), 1);
      unsetenv("BROWSER");
      Box(
          &dlg, "box-licence-address", 2, [&] { dlg.SendNotify(dlg.FindControl("btn_agreement"), "click"); }, visit);
      setenv("PATH", savedPath.c_str(), 1);
    }
    // Last: answering it opens the directory page.
    Box(
        &dlg, "box-existing-install", 1, [&] { dlg.SendMessage(uikit::kWmTimer, CMainDlg::kExistingInstallTimer); },
        visit);
  }

  std::string disk_;
  std::string fullDisk_;
};

}  // namespace uitest
