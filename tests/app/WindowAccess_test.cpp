// The windows for every player: Tab and Shift+Tab go through each view's controls in
// reading order and Space works the focused one; every control tells a screen reader
// its name and role in the window's language; every text of both languages fits its
// control at the skin's font; the language follows --lang or the locale, and Qt's own
// dialogs follow it too.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <set>
#include <tuple>

#include "app/CommandLineOptions.h"
#include "app/MainApp.h"
#include "app/UiLanguage.h"
#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/ControlUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ProgressUI.h"
#include "tests/app/ViewTour.h"

namespace {

using Language = UiLanguage::Language;

class WindowAccess : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    if (!uitest::PrivateMounts()) GTEST_SKIP() << "needs root for tmpfs disks";
    uikit::SetQuitHandlerForTest([](int) {});
    disk_ = tree_.Disk("data", 200);
    full_ = tree_.Disk("full", 100);
    ASSERT_FALSE(disk_.empty());
    language_ = std::make_unique<uitest::LanguageScope>(GetParam());
    ASSERT_TRUE(language_->ok());
  }
  void TearDown() override {
    language_.reset();
    uikit::SetQuitHandlerForTest({});
  }

  bool English() const { return GetParam() == Language::kEnglish; }

  // Every skinned control of the view's windows that the user can see.
  static std::vector<QWidget*> VisibleControls(const uitest::View& view) {
    std::vector<QWidget*> controls;
    for (QWidget* window : view.windows) {
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (dynamic_cast<uikit::CControlUI*>(w) && w->isVisibleTo(window)) controls.push_back(w);
      }
    }
    return controls;
  }

  uitest::DiskTree tree_;
  std::string disk_, full_;
  std::unique_ptr<uitest::LanguageScope> language_;
};

std::string Name(Language language) { return language == Language::kEnglish ? "English" : "Chinese"; }

bool HasChinese(const QString& text) { return text.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")); }

}  // namespace

// Reading order: the title bar's buttons, then the page from top to bottom, left to right;
// a disabled button is passed over; Shift+Tab goes the other way round.
TEST_P(WindowAccess, TabGoesThroughEveryViewInReadingOrder) {
  using Stops = std::vector<std::string>;
  const std::map<std::string, Stops> expected = {
      {"start-page", {"btn_min", "btn_close", "btn_install", "opt_agree", "btn_agreement", "btn_free"}},
      {"directory-page-passing", {"btn_min", "btn_close", "edit_input", "btn_select", "btn_install2"}},
      {"directory-page-no-space", {"btn_min", "btn_close", "edit_input", "btn_select"}},
      {"directory-page-invalid", {"btn_min", "btn_close", "edit_input", "btn_select"}},
      {"progress-page-downloading", {"btn_min", "btn_close"}},
      {"progress-page-widest", {"btn_min", "btn_close"}},
      {"progress-page-installing", {"btn_min", "btn_close"}},
      {"box-second-instance", {"btn_close", "btn_ok"}},
      {"box-quit", {"btn_close", "btn_ok", "btn_cancel"}},
      {"box-agreement", {"btn_close", "btn_ok"}},
      {"box-connection-failure", {"btn_close", "btn_ok"}},
      {"box-damaged-package", {"btn_close", "btn_ok", "btn_cancel"}},
      {"box-install-failed", {"btn_close", "btn_ok", "btn_cancel"}},
      {"box-licence-address", {"btn_close", "edit_address", "btn_ok"}},
      {"box-existing-install", {"btn_ok", "btn_cancel"}},
  };
  std::set<std::string> visited;
  uitest::ViewTour(disk_, full_).Run([&](const uitest::View& view) {
    visited.insert(view.name);
    auto it = expected.find(view.name);
    ASSERT_NE(it, expected.end()) << view.name;
    EXPECT_EQ(uitest::TabCycle(view.front), it->second) << view.name;
    const Stops backwards(it->second.rbegin(), it->second.rend());
    EXPECT_EQ(uitest::TabCycle(view.front, true), backwards) << view.name;
  });
  EXPECT_EQ(visited.size(), expected.size());
}

// The focused control shows a mark: the window looks different with and without it.
TEST_P(WindowAccess, TheFocusedControlShowsAMark) {
  uitest::ViewTour(disk_, full_).Run([&](const uitest::View& view) {
    ASSERT_TRUE(uitest::Activate(view.front)) << view.name;
    const QImage before = view.front->GetHWND()->grab().toImage();
    ASSERT_TRUE(uitest::TabTo(view.front, view.focusTarget)) << view.name;
    EXPECT_NE(view.front->GetHWND()->grab().toImage(), before) << view.name << " " << view.focusTarget;
  });
}

// Space on "立即安装" ("Install now"), reached with Tab, starts the installation: the
// progress page opens and the download begins.
TEST_P(WindowAccess, SpaceOnInstallNowStartsTheInstallation) {
  uitest::SettingsOverlay overlay("[system]\ninstall_roots = " + disk_ + "\n");
  ASSERT_TRUE(overlay.ok());
  uitest::ViewTour::Dlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup, 0));
  dlg.ShowWindow();
  ASSERT_TRUE(uitest::TabTo(&dlg, "btn_install"));
  EXPECT_EQ(dlg.FindControl("btn_install")->GetText(), English() ? "Install now" : "立即安装");
  uitest::Press(Qt::Key_Space);
  EXPECT_EQ(dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 2);
  EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), English() ? "Downloading" : "下载中");
  dlg.SendMessage(uikit::kWmClose, 1, 0);
}

// The check box and the links work from the keyboard too; Enter still does nothing.
TEST_P(WindowAccess, SpaceTogglesTheAgreementAndOpensTheDirectoryPage) {
  uitest::SettingsOverlay overlay("[system]\ninstall_roots = " + disk_ + "\n");
  ASSERT_TRUE(overlay.ok());
  uitest::ViewTour::Dlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup, 0));
  dlg.ShowWindow();
  auto* agree = dlg.FindControl<uikit::COptionUI>("opt_agree");
  ASSERT_TRUE(uitest::TabTo(&dlg, "opt_agree"));
  uitest::Press(Qt::Key_Space);
  EXPECT_FALSE(agree->IsSelected());
  uitest::Press(Qt::Key_Space);
  EXPECT_TRUE(agree->IsSelected());
  uitest::Press(Qt::Key_Tab);
  uitest::Press(Qt::Key_Tab);
  ASSERT_EQ(uitest::FocusedName(), "btn_free");
  uitest::Press(Qt::Key_Return);
  EXPECT_EQ(dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 0);
  uitest::Press(Qt::Key_Space);
  EXPECT_EQ(dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 1);
  dlg.SendMessage(uikit::kWmClose, 1, 0);
}

// A screen reader hears every control by name, with the role it has, in the window's
// language: no Chinese is left in the English window's names. (The caption is the
// build's own title, one text in every language.)
TEST_P(WindowAccess, EveryControlHasAnAccessibleNameAndRole) {
  const std::map<std::string, QAccessible::Role> roles = {
      {"uikit::CButtonUI", QAccessible::Button},        {"uikit::COptionUI", QAccessible::CheckBox},
      {"uikit::CEditUI", QAccessible::EditableText},    {"uikit::CLabelUI", QAccessible::StaticText},
      {"uikit::CProgressUI", QAccessible::ProgressBar},
  };
  int checked = 0;
  uitest::ViewTour(disk_, full_).Run([&](const uitest::View& view) {
    for (QWidget* w : VisibleControls(view)) {
      const std::string kind = w->metaObject()->className();
      auto role = roles.find(kind);
      if (role == roles.end()) continue;  // layouts and pictures
      auto* label = qobject_cast<QLabel*>(w);
      if (label && label->text().isEmpty()) continue;  // a status line with nothing to say yet
      QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a11y, nullptr) << view.name << " " << w->objectName().toStdString();
      const QString name = a11y->text(QAccessible::Name);
      const std::string where = view.name + " " + w->objectName().toStdString() + " \"" + name.toStdString() + "\"";
      EXPECT_EQ(a11y->role(), role->second) << where;
      EXPECT_FALSE(name.trimmed().isEmpty()) << where;
      if (English() && w->objectName() != "lb_caption") {
        EXPECT_FALSE(HasChinese(name)) << where;
      }
      ++checked;
    }
  });
  EXPECT_GT(checked, 60);
}

// Every text either language shows fits its control in the fixed layouts, measured at
// the skin's font: one pixel beyond the control's text area is text the user cannot read.
TEST_P(WindowAccess, EveryTextFitsItsControl) {
  int measured = 0;
  uitest::ViewTour(disk_, full_).Run([&](const uitest::View& view) {
    const QSize client = view.front->GetClientSize();
    EXPECT_TRUE(client == QSize(540, 355) || client == QSize(280, 115)) << view.name;
    for (QWidget* w : VisibleControls(view)) {
      auto* control = dynamic_cast<uikit::CControlUI*>(w);
      const QString text = QString::fromStdString(control->GetText());
      const QRect area = control->TextArea();
      if (text.isEmpty() || area.isEmpty()) continue;
      EXPECT_TRUE(QFontInfo(w->font()).family().startsWith("Noto Sans CJK"))
          << view.name << " " << w->objectName().toStdString() << " " << QFontInfo(w->font()).family().toStdString();
      const QRect needed = control->TextBounds(text);
      EXPECT_TRUE(area.contains(needed)) << view.name << " " << w->objectName().toStdString() << " \""
                                         << text.toStdString() << "\" needs " << needed.width() << "x"
                                         << needed.height() << " at " << needed.x() << "," << needed.y() << ", has "
                                         << area.width() << "x" << area.height();
      ++measured;
    }
  });
  EXPECT_GT(measured, 60);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, WindowAccess, ::testing::Values(Language::kChinese, Language::kEnglish),
                         [](const auto& info) { return Name(info.param); });

// --lang forces a language; otherwise the locale's message language decides, as gettext
// reads it, and anything but English is Chinese.
TEST(WindowLanguage, ChosenByOptionOrLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    Language expected;
  };
  const std::vector<Case> cases = {
      {{}, Language::kChinese},
      {{{"LANG", "en_US.UTF-8"}}, Language::kEnglish},
      {{{"LANG", "zh_CN.UTF-8"}}, Language::kChinese},
      {{{"LANG", "de_DE.UTF-8"}}, Language::kChinese},
      {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, Language::kEnglish},
      {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}}, Language::kChinese},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de:en:zh"}}, Language::kEnglish},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:zh_CN"}}, Language::kChinese},
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, Language::kChinese},  // LANGUAGE needs a real locale
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, Language::kChinese},
      {{{"LANG", "EN"}}, Language::kEnglish},
  };
  for (const Case& c : cases) {
    const auto env = [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(UiLanguage::FromEnvironment(env), c.expected) << described;
  }
  EXPECT_EQ(UiLanguage::FromOption("en"), Language::kEnglish);
  EXPECT_EQ(UiLanguage::FromOption("zh"), Language::kChinese);
  EXPECT_EQ(UiLanguage::FromOption("zh_CN"), Language::kChinese);
  EXPECT_EQ(UiLanguage::FromOption("fr"), std::nullopt);
  EXPECT_EQ(UiLanguage::FromOption(""), std::nullopt);

  for (const auto& [args, expected, rejected] :
       std::vector<std::tuple<std::vector<const char*>, std::optional<Language>, std::string>>{
           {{"lmxq-setup", "--lang", "en"}, Language::kEnglish, ""},
           {{"lmxq-setup", "-l", "zh", "-i", "3"}, Language::kChinese, ""},
           {{"lmxq-setup", "--lang", "fr"}, std::nullopt, "fr"},
           {{"lmxq-setup"}, std::nullopt, ""}}) {
    MainApp::Instance().ResetOptionsForTest();
    MainApp::Instance().ApplyOptions(CommandLineOptions(static_cast<int>(args.size()), args.data()));
    EXPECT_EQ(MainApp::Instance().languageOption(), expected) << args.back();
    EXPECT_EQ(MainApp::Instance().rejectedLanguage(), rejected) << args.back();
  }
  MainApp::Instance().ResetOptionsForTest();
}

// Qt's folder dialog speaks the window's language: Chinese in the Chinese window.
TEST(WindowLanguage, QtsOwnDialogsFollowTheWindow) {
  for (const auto& [language, lookIn, choose] : std::vector<std::tuple<Language, QString, QString>>{
           {Language::kChinese, QStringLiteral("查找范围："), QStringLiteral("选择(&C)")},
           {Language::kEnglish, QStringLiteral("Look in:"), QStringLiteral("&Choose")}}) {
    uitest::LanguageScope scope(language);
    ASSERT_TRUE(scope.ok()) << Name(language);
    QFileDialog dialog(nullptr, QString(), "/");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    auto* label = dialog.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), lookIn) << Name(language);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Choose"), choose) << Name(language);
  }
}
