// lmxq-setup: the installer's entry. Start-up and shutdown run in a fixed order around
// the install window's message loop; SIGTERM and SIGINT close the window and so take the
// same road out.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/CommandLineOptions.h"
#include "app/MainApp.h"
#include "app/MainDlg.h"
#include "app/MsgBoxDlg.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/platform/SingleInstanceLock.h"
#include "commonlib/platform/TerminationSignals.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/UIDefines.h"
#include "commonlib/util/FileLogger.h"
#include "commonlib/util/Log.h"

static constexpr const char* kLogModule = ".\\main";

namespace {

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!platform::Settings::Init(error)) {
    std::fprintf(stderr, "lmxq-setup: %s\n", error.c_str());
    return 2;
  }
  const platform::Settings& settings = platform::Settings::Current();

  CommandLineOptions options(argc, argv);
  MainApp& app = MainApp::Instance();
  app.ApplyOptions(options);
  // Hidden runs need no display at all (a service, a terminal over ssh).
  if (!HasDisplay() && !std::getenv("QT_QPA_PLATFORM")) {
    if (!app.hidden()) {
      std::fprintf(stderr, "lmxq-setup: no display; run with --hide to install without a window\n");
      return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication qtApp(argc, argv);

  const std::string logFile = settings.LogFile();
  if (!logFile.empty() && !FileLogger::Instance().Attach(logFile)) {
    std::fprintf(stderr, "lmxq-setup: cannot write the log file %s\n", logFile.c_str());
  }

  platform::SingleInstanceLock lock;
  if (lock.AlreadyRunning()) {
    LMXQ_INFO("another installer is running");
    if (!app.hidden()) ShowMessageBox(nullptr, "提示信息", "您已经运行了一个星桥安装程序。", "", "", "", true, false);
    return 0;
  }

  auto window = std::make_unique<CMainDlg>();
  // SIGTERM/SIGINT close the window from the event loop, so shutdown runs in its usual order.
  platform::TerminationSignals terminationSignals([&window](int signalNumber) {
    LMXQ_INFO("收到信号 %d，关闭安装窗口", signalNumber);
    if (window && window->IsWindow()) {
      window->Close(1);
    } else {
      uikit::PostQuitMessage(0);
    }
  });
  app.Init(window.get(), window->GameId());
  window->Create(nullptr, settings.Title(), uikit::kWsPopup | uikit::kWsSysMenu | uikit::kWsMinimizeBox, 0);
  window->CenterWindow();
  if (!app.hidden()) window->ShowWindow(true, true);

  const int code = platform::RunMessageLoop();

  uikit::SkinResource::Release();
  app.Shutdown();
  lock.Release();
  window.reset();
  FileLogger::Instance().Detach();
  return code;
}
