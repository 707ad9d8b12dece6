// Renders every view of the installer's windows: the three pages (with a passing and a
// failing directory check) and each message box. Checks that each renders at its size
// and that the views differ; with LMXQ_SCREENSHOT_DIR set (scripts/screenshots) it
// also saves them as PNG files there.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <map>

#include "app/MainDlg.h"
#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ShadowSupport.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/app/UiTestSupport.h"

namespace {

class ShotDlg : public CMainDlg {
 public:
  using CMainDlg::completedBytes_;
  using CMainDlg::totalBytes_;
};

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::SetQuitHandlerForTest([](int) {});
    if (const char* dir = std::getenv("LMXQ_SCREENSHOT_DIR")) outDir_ = dir;
  }
  void TearDown() override { uikit::SetQuitHandlerForTest({}); }

  void Keep(const std::string& name, const QImage& image) {
    ASSERT_FALSE(image.isNull()) << name;
    shots_[name] = image;
    if (!outDir_.empty()) {
      QDir().mkpath(QString::fromStdString(outDir_));
      EXPECT_TRUE(image.save(QString::fromStdString(outDir_ + "/" + name + ".png"))) << name;
    }
  }

  // Shows a box owned by `dlg` (or by nobody), photographs it, answers it.
  void ShotOfBox(const std::string& name, ShotDlg* dlg, const std::function<void()>& open) {
    QTimer::singleShot(0, [&, name] {
      CMsgBoxDlg* box = uitest::OpenBox();
      ASSERT_NE(box, nullptr) << name;
      uitest::Pump(5);
      std::vector<QWidget*> windows;
      if (dlg) windows.push_back(dlg->GetHWND());
      windows.push_back(box->GetHWND());
      Keep(name, uitest::Compose(windows));
      EXPECT_EQ(box->GetHWND()->size(), uitest::WithShadow(QSize(280, 115))) << name;
      box->Close(2);
    });
    open();
  }

  std::string outDir_;
  std::map<std::string, QImage> shots_;
};

}  // namespace

TEST_F(Screenshots, EveryViewRenders) {
  if (!uitest::PrivateMounts()) GTEST_SKIP() << "needs root for tmpfs disks";
  uitest::DiskTree tree;
  const std::string disk = tree.Disk("data", 200);
  const std::string full = tree.Disk("full", 100);
  ASSERT_FALSE(disk.empty());
  uitest::SettingsOverlay overlay("[system]\ninstall_roots = " + disk + "\n");
  ASSERT_TRUE(overlay.ok());

  ShotDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
  dlg.CenterWindow();
  dlg.ShowWindow();
  auto* tabs = dlg.FindControl<uikit::CTabLayoutUI>("tb_main");
  uitest::Pump(5);
  EXPECT_EQ(dlg.GetHWND()->size(), uitest::WithShadow(QSize(540, 355)));
  Keep("1-start-page", uitest::Compose({dlg.GetHWND()}));

  dlg.SendNotify(dlg.FindControl("btn_free"), "click");
  ASSERT_EQ(tabs->GetCurSel(), 1);
  EXPECT_TRUE(dlg.FindControl("btn_install2")->IsEnabled());
  uitest::Pump(5);
  Keep("2-directory-page-passing", uitest::Compose({dlg.GetHWND()}));

  dlg.FindControl<uikit::CEditUI>("edit_input")->SetText(full + "/岚禾网络/岚禾星桥");
  EXPECT_FALSE(dlg.FindControl("btn_install2")->IsEnabled());
  uitest::Pump(5);
  Keep("3-directory-page-failing", uitest::Compose({dlg.GetHWND()}));

  // 40 % of the bar: 200 of 450 MB downloaded (the download fills 90 % of it)
  tabs->SelectItem(2);
  dlg.totalBytes_ = 450LL * 1024 * 1024;
  dlg.completedBytes_ = 200LL * 1024 * 1024;
  dlg.FindControl("lb_speed")
      ->SetText(FormatW("剩余%s @ %s/s", FormatSize(dlg.totalBytes_ - dlg.completedBytes_, false).c_str(),
                        FormatSize(2465792, false).c_str()));
  for (int i = 0; i < 60; ++i) dlg.PaintProgress(true);
  dlg.PaintProgress(false);
  uitest::Pump(5);
  Keep("4-progress-page-40", uitest::Compose({dlg.GetHWND()}));
  tabs->SelectItem(0);

  ShotOfBox("5-box-second-instance", nullptr,
            [] { ShowMessageBox(nullptr, "提示信息", "您已经运行了一个星桥安装程序。", "", "", "", true, false); });
  ShotOfBox("6-box-quit", &dlg, [&] { dlg.SendNotify(dlg.FindControl("btn_close"), "click"); });
  dlg.FindControl<uikit::COptionUI>("opt_agree")->Selected(false);
  ShotOfBox("7-box-agreement", &dlg, [&] { dlg.SendNotify(dlg.FindControl("btn_install"), "click"); });
  ShotOfBox("8-box-existing-install", &dlg, [&] {
    ShowMessageBox(&dlg, "提示信息", "您已经安装了岚禾星桥，是否覆盖安装？", "覆盖安装", "直接启动", "", false, true);
  });
  ShotOfBox("9-box-connection-failure", &dlg, [&] {
    ShowMessageBox(&dlg, "提示信息", "连接超时，请检查网络是否正常", "重试", "", "code:28 type:5", true, false);
  });
  ShotOfBox("10-box-damaged-package", &dlg, [&] {
    ShowMessageBox(&dlg, "提示信息", "文件已损坏，请重新下载！", "重新下载", "退出安装", "", true, true);
  });

  ASSERT_EQ(shots_.size(), 10u);
  EXPECT_NE(shots_["1-start-page"], shots_["2-directory-page-passing"]);
  EXPECT_NE(shots_["2-directory-page-passing"], shots_["3-directory-page-failing"]);
  EXPECT_NE(shots_["1-start-page"], shots_["4-progress-page-40"]);
  dlg.SendMessage(uikit::kWmClose, 1, 0);
}
