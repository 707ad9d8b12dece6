// The application object: options, service start-up and shutdown order, service timer.
#include "app/MainApp.h"

#include <cstdlib>

#include "app/CommandLineOptions.h"
#include "app/NetworkConfig.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/logger/DownloadLog.h"

// Holds the run's options and brings the shared services up and down. Init starts the main-thread
// task queue, then the HTTP layer, the download engine and the service timer, and Shutdown
// releases the download log before stopping them. While the timer runs, ServiceTick drives both
// HTTP managers. Two flags keep a repeated Init from starting services twice, yet the window,
// identity tags and report target are set afresh on each call.
static constexpr const char* kLogModule = ".\\MainApp";

MainApp& MainApp::Instance() {
  static MainApp app;
  return app;
}

// The log server URL is read once here, so later settings changes don't reach it. The managers are
// stored as lookups, run only when a tick needs them.
MainApp::MainApp()
    : logServerUrl_(platform::Settings::Current().LogServerUrl()),
      engineMgr_([] { return CDownloadTaskQueue::Instance().GetHttpMgr(); }),
      commandMgr_([] { return CommandHttpMgr(); }) {}

void MainApp::ApplyOptions(const CommandLineOptions& options) {
  std::string value;
  // Only the low 32 bits of the 64-bit number count, as with the original option.
  if (options.FirstValue('i', value)) gameIdOption_ = static_cast<int32_t>(ToInt64(value));
  if (options.Has('h')) hidden_ = true;
  // The number is cut to 32 bits before the test, so 4294967296 counts as 0 and turns the launch
  // off.
  if (options.FirstValue('r', value)) launchAfterInstall_ = static_cast<int32_t>(ToInt64(value)) != 0;
  if (options.FirstValue('l', value)) {
    languageOption_ = UiLanguage::FromOption(value);
    if (!languageOption_) rejectedLanguage_ = value;
  }
}

bool MainApp::Init(CMainDlg* window, int32_t windowGameId) {
  mainWindow_ = window;
  if (!mainThreadTasksUp_) {
    mainThreadTasksUp_ = true;
    InitMainThreadTasks();
  }
  if (!httpLayerUp_) {
    httpLayerUp_ = true;
    InitHttpLayer();
    CDownloadTaskQueue::Instance().StartEngine();
    serviceTimer_ = platform::SetTimer(kServiceTimerMs, [this] { ServiceTick(); });
  }
  versionTag_ = VersionTagFor(windowGameId);
  clientTag_ = ClientTagFor(windowGameId);
  DownloadLog::Instance().Init(ReportUrl(), versionTag_, clientTag_);
  NetworkConfig::Instance().StartSpareAddressProbe(this);
  return true;
}

bool MainApp::Shutdown() {
  mainWindow_ = nullptr;
  DownloadLog::Instance().Release();
  if (httpLayerUp_) {
    // Every worker thread stops before the main-thread task queue goes.
    ShutdownHttpLayer();
    CDownloadTaskQueue::Instance().StopEngine();
    platform::KillTimer(serviceTimer_);
    // serviceTimerRunning() reads zero as stopped.
    serviceTimer_ = 0;
    httpLayerUp_ = false;
  }
  ShutdownMainThreadTasks();
  return true;
}

std::string MainApp::ReportUrl() const {
  const char* doNotTrack = std::getenv("DO_NOT_TRACK");
  // Unset, empty and "0" all leave the report on; any other text, even "false", turns it off.
  if (doNotTrack != nullptr && *doNotTrack != '\0' && std::string(doNotTrack) != "0") {
    LMXQ_INFO("download report off: DO_NOT_TRACK is set");
    return "";
  }
  if (logServerUrl_.empty()) LMXQ_INFO("download report off: log_server_url is empty");
  return logServerUrl_;
}

void MainApp::SetServiceManagers(std::function<CHttpMgr*()> engine, std::function<CHttpMgr*()> command) {
  engineMgr_ = std::move(engine);
  commandMgr_ = std::move(command);
}

void MainApp::ServiceTick() {
  // Pointers keep the list from copying both std::function objects on every tick.
  for (const std::function<CHttpMgr*()>* manager : {&engineMgr_, &commandMgr_}) {
    if (CHttpMgr* served = *manager ? (*manager)() : nullptr) served->ServiceTick();
  }
}

std::string MainApp::VersionTagFor(int32_t gameId) {
  // Game id 7 gives "1.0.2|mini_downloader|GameId:7"; 0 adds no suffix.
  return gameId == 0 ? kVersionTag : FormatA("%s|GameId:%d", kVersionTag, gameId);
}

std::string MainApp::ClientTagFor(int32_t gameId) {
  return gameId == 0 ? kClientTag : FormatA("%s|id:%d", kClientTag, gameId);
}
