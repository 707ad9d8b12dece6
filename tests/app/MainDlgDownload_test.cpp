// The install window against the demo deployment (nginx serving a generated package and
// its signed descriptor, all on loopback): "立即安装" with a usable directory goes to the
// progress page, downloads with progress texts, installs, launches and closes. With
// LMXQ_SCREENSHOT_DIR set (scripts/screenshots) it also saves the progress page in the
// middle of the download and at the end of the installation.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/MainDlg.h"
#include "app/NetworkConfig.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "downloader/DownloadTaskQueue.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/DemoDeployment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

class DownloadDlg : public CMainDlg {
 public:
  using CMainDlg::completedBytes_;
  using CMainDlg::installDir_;
  using CMainDlg::installProgress_;
  using CMainDlg::packageDir_;
  using CMainDlg::totalBytes_;
};

// The services lmxq-setup brings up before its window: main-thread tasks, the command
// stack, the download engine and the 500 ms service timer.
class Services {
 public:
  Services() {
    InitMainThreadTasks();
    InitHttpLayer();
    CDownloadTaskQueue::Instance().StartEngine();
    savedSpare_ = NetworkConfig::Instance().spareAddresses;
    NetworkConfig::Instance().spareAddresses = "127.0.0.2;127.0.0.3";
    timer_ = platform::SetTimer(500, [this] {
      for (CHttpMgr* manager : {CDownloadTaskQueue::Instance().GetHttpMgr(), CommandHttpMgr()}) {
        if (manager) manager->ServiceTick();
      }
    });
  }
  ~Services() {
    platform::KillTimer(timer_);
    ShutdownHttpLayer();
    CDownloadTaskQueue::Instance().StopEngine();
    ShutdownMainThreadTasks();
    NetworkConfig::Instance().spareAddresses = savedSpare_;
  }

 private:
  platform::TimerId timer_ = 0;
  std::string savedSpare_;
};

void Save(const std::string& name, const QImage& image) {
  const char* dir = std::getenv("LMXQ_SCREENSHOT_DIR");
  if (!dir) return;
  QDir().mkpath(dir);
  EXPECT_TRUE(image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"))) << name;
}

}  // namespace

TEST(WindowDownload, InstallButtonDownloadsInstallsLaunchesAndCloses) {
  testsupport::DemoOptions options;
  options.sizeMib = 12;
  options.rateBytes = 1024 * 1024;  // a few seconds, so the progress page is seen at work
  options.tag = "T7";
  testsupport::DemoDeployment demo(options);
  std::string error;
  ASSERT_TRUE(demo.Start(error)) << error;
  std::filesystem::create_directories(demo.WorkDir() + "/Games");
  uitest::SettingsOverlay overlay(testsupport::ReadFile(demo.SettingsFile()));
  ASSERT_TRUE(overlay.ok());
  std::vector<int> quits;
  uikit::SetQuitHandlerForTest([&](int code) { quits.push_back(code); });
  testsupport::LogCapture log;

  {
    Services services;
    DownloadDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr, "安装云岭王朝", uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0));
    dlg.CenterWindow();
    dlg.ShowWindow();
    uitest::BoxAnswerer answerer([](const uitest::SeenBox&) { return 2; });

    dlg.SendNotify(dlg.FindControl("btn_install"), "click");
    const std::string installDir = demo.WorkDir() + "/Games/岚禾网络/岚禾星桥";
    EXPECT_EQ(dlg.installDir_, installDir);
    EXPECT_EQ(dlg.packageDir_, installDir);
    EXPECT_EQ(dlg.FindControl<uikit::CTabLayoutUI>("tb_main")->GetCurSel(), 2);
    EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), "下载中");

    // Download: progress texts until the installation takes over.
    const std::regex progressText("剩余[0-9.]+(B|KB|MB) @ [0-9.]+(B|KB|MB)/s");
    std::vector<std::string> texts;
    bool midShot = false;
    int64_t shotAt = 0;
    for (int i = 0; i < 6000 && dlg.IsWindow() && dlg.FindControl("lb_download")->GetText() == "下载中"; ++i) {
      uitest::Pump(5);
      const std::string text = dlg.FindControl("lb_speed")->GetText();
      if (!text.empty() && (texts.empty() || texts.back() != text)) texts.push_back(text);
      const int64_t total = dlg.totalBytes_, done = dlg.completedBytes_;
      // Several sources may pass the middle between two reports: any report strictly inside
      // the download will do, the last one before 40 % or the first one after it is kept.
      const bool inside = total > 0 && done > 0 && done < total && done != shotAt;
      if (inside && (!midShot || shotAt * 10 < total * 4)) {
        midShot = true;
        shotAt = done;
        uitest::Pump(5);
        Save("11-progress-page-downloading", uitest::Compose({dlg.GetHWND()}));
      }
    }
    ASSERT_TRUE(dlg.IsWindow());
    EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].text << " " << answerer.seen[0].code;
    ASSERT_GE(texts.size(), 2u);
    for (size_t k = 0; k + 1 < texts.size(); ++k) {
      EXPECT_TRUE(std::regex_match(texts[k], progressText)) << texts[k];
    }
    EXPECT_TRUE(midShot);
    EXPECT_EQ(dlg.FindControl("lb_download")->GetText(), "安装中");

    // Installation: the animation is driven from here.
    dlg.KillTimer(CMainDlg::kInstallAnimationTimer);
    bool endShot = false;
    for (int i = 0; i < 3000 && dlg.IsWindow(); ++i) {
      if (dlg.installProgress_ <= 900) dlg.InstallAnimationStep();
      if (!endShot && dlg.installProgress_ > 880) {
        endShot = true;
        uitest::Pump(5);
        Save("12-installation-finishing", uitest::Compose({dlg.GetHWND()}));
      }
      uitest::Pump(2);
    }
    EXPECT_FALSE(dlg.IsWindow());
  }
  EXPECT_EQ(quits, std::vector<int>{0});
  // The driver lets go of a download that has ended: no error for the log.
  int cancels = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("CancelDownloadFile") == std::string::npos) continue;
    ++cancels;
    EXPECT_EQ(line.find("[ERRO]"), std::string::npos) << line;
  }
  EXPECT_GE(cancels, 1);
  const std::string installDir = demo.WorkDir() + "/Games/岚禾网络/岚禾星桥";
  std::string args;
  for (int i = 0; i < 300 && args.empty(); ++i) {
    uitest::Pump(10);
    args = testsupport::ReadFile(installDir + "/launcher-args.txt");
  }
  EXPECT_EQ(args.substr(0, args.find("sid=")), "-i\n4\n-d\n");
  EXPECT_EQ(testsupport::ReadFile(installDir + "/tg.id"), "\xEF\xBB\xBFT7");
  EXPECT_FALSE(std::filesystem::exists(installDir + "/lminstaller.exe"));
  EXPECT_TRUE(std::filesystem::exists(installDir + "/bin/payload.dat"));
  uikit::SetQuitHandlerForTest({});
}
