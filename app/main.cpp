// lmxq-setup: the installer's entry. Start-up and shutdown run in a fixed order around
// the install window's message loop; SIGTERM and SIGINT close the window and so take the
// same road out. The exit code tells how the run ended (SetupExitCode.h).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/CommandLineOptions.h"
#include "app/InstallSteps.h"
#include "app/LogFilePlace.h"
#include "app/MainApp.h"
#include "app/MainDlg.h"
#include "app/MsgBoxDlg.h"
#include "app/SetupExitCode.h"
#include "app/SetupFailureNotice.h"
#include "app/SetupUsage.h"
#include "app/UiLanguage.h"
#include "commonlib/log/FileLogger.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/platform/SingleInstanceLock.h"
#include "commonlib/platform/TerminationSignals.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/UIDefines.h"

static constexpr const char* kLogModule = ".\\main";

#ifndef LMXQ_VERSION
#define LMXQ_VERSION "unknown"
#endif

namespace {

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

QtMessageHandler g_qtHandler = nullptr;

// Qt ends the process with an abort when it cannot open the display; the user gets one
// line and the usage exit code instead.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const std::string display = !Env("WAYLAND_DISPLAY").empty() ? Env("WAYLAND_DISPLAY") : Env("DISPLAY");
    const std::string reason = message.toStdString().substr(0, message.toStdString().find('\n'));
    std::fprintf(stderr, "lmxq-setup: cannot open the display \"%s\" (%s); --hide installs without a window\n",
                 display.c_str(), reason.c_str());
    std::fflush(nullptr);
    std::_Exit(kExitUsage);
  }
  // The platform plugin's complaints before that fatal line are noise to a user.
  const bool platformNoise = context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (platformNoise && !Env("LMXQ_QUIET").empty()) return;
  if (g_qtHandler) g_qtHandler(type, context, message);
}

// --help, --version and the warnings about the command line; true when the run ends here.
bool AnswerOptions(const CommandLineOptions& options, int& exitCode) {
  if (options.errorCode() == CommandLineOptions::kUnrecognizedOption ||
      options.errorCode() == CommandLineOptions::kWrongValueCount) {
    std::fprintf(stderr, "lmxq-setup: warning: %s (ignored, see --help)\n", options.errorText().c_str());
  }
  if (options.Has('?')) {
    std::fputs(SetupUsageText(), stdout);
    exitCode = kExitSuccess;
    return true;
  }
  if (options.Has('V')) {
    std::printf("lmxq-setup %s\n", LMXQ_VERSION);
    exitCode = kExitSuccess;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLineOptions options(argc, argv);
  int answered = 0;
  if (AnswerOptions(options, answered)) return answered;
  // The log file keeps everything; the terminal stays quiet unless asked.
  if (!options.Has('v') && Env("LMXQ_TRACE") != "1") setenv("LMXQ_QUIET", "1", 1);

  std::string error;
  if (!platform::Settings::Init(error)) {
    std::fprintf(stderr, "lmxq-setup: %s\n", error.c_str());
    return kExitUsage;
  }
  const platform::Settings& settings = platform::Settings::Current();

  MainApp& app = MainApp::Instance();
  app.ApplyOptions(options);
  // Hidden runs need no display at all (a service, a terminal over ssh).
  if (app.hidden() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!HasDisplay() && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "lmxq-setup: no display; run with --hide to install without a window\n");
    return kExitUsage;
  }
  // Known once the log file is open; the hidden run's failure line names it.
  static std::string logFile;
  if (app.hidden()) {
    // No box may wait for an answer nobody can give.
    uikit::SkinResource::SetLoadFailureHandler([] {
      SetupFailureNotice::Write(kExitStartupFailed, "", logFile);
      std::fflush(nullptr);
      std::_Exit(kExitStartupFailed);
    });
  }
  g_qtHandler = qInstallMessageHandler(&OnQtMessage);
  QApplication qtApp(argc, argv);
  if (!app.rejectedLanguage().empty()) {
    std::fprintf(stderr, "lmxq-setup: warning: --lang %s: zh or en (ignored)\n", app.rejectedLanguage().c_str());
  }
  if (!UiLanguage::Apply(app.languageOption().value_or(UiLanguage::FromEnvironment()))) {
    std::fprintf(stderr, "lmxq-setup: warning: the translations of the window are missing\n");
  }

  logFile = SetupLogFile(settings.LogFile(), Env("HOME"), Env("XDG_STATE_HOME"));
  if (!logFile.empty() && !FileLogger::Instance().Attach(logFile)) {
    std::fprintf(stderr, "lmxq-setup: cannot write the log file %s\n", logFile.c_str());
    logFile.clear();
  }

  platform::SingleInstanceLock lock;
  if (lock.AlreadyRunning()) {
    LMXQ_INFO("another installer is running");
    if (!app.hidden()) {
      ShowMessageBox(nullptr, QCoreApplication::translate("main", "提示信息").toStdString(),
                     QCoreApplication::translate("main", "您已经运行了一个星桥安装程序。").toStdString(), "", "", "",
                     true, false);
    }
    return kExitSuccess;
  }

  auto window = std::make_unique<CMainDlg>();
  // SIGTERM/SIGINT close the window from the event loop, so shutdown runs in its usual order.
  platform::TerminationSignals terminationSignals([&window](int signalNumber) {
    LMXQ_INFO("收到信号 %d，关闭安装窗口", signalNumber);
    CInstallSteps::EndRunningInstaller();
    if (window && window->IsWindow()) {
      window->SetExitCode(128 + signalNumber);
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
  if (app.hidden() && code != kExitSuccess) {
    // A signal ends the run whatever failed before it.
    SetupFailureNotice::Write(code, code > 128 ? "" : window->FailureReason(), logFile);
  }

  uikit::SkinResource::Release();
  app.Shutdown();
  lock.Release();
  window.reset();
  FileLogger::Instance().Detach();
  return code;
}
