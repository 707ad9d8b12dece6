// The application object: the options of this run, the shared services brought up before
// the install window is created and taken down after it is gone, the 500 ms service timer
// that drives both HTTP managers, and the identity strings of the download report.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/UiLanguage.h"
#include "commonlib/platform/MessageLoop.h"

class CHttpMgr;
class CMainDlg;
class CommandLineOptions;

class MainApp {
 public:
  static constexpr const char* kVersionTag = "1.0.2|mini_downloader";
  static constexpr const char* kClientTag = "mini_downloader";
  static constexpr unsigned kServiceTimerMs = 500;

  static MainApp& Instance();

  // -i/--id, -h/--hide, -r/--run, -l/--lang; rejected options are ignored.
  void ApplyOptions(const CommandLineOptions& options);
  // Back to the state without options (tests run several start-ups in one process).
  void ResetOptionsForTest() {
    gameIdOption_ = 0;
    hidden_ = false;
    launchAfterInstall_ = true;
    languageOption_.reset();
    rejectedLanguage_.clear();
  }
  // Brings up the services for `window` (constructed, not yet created); `windowGameId` is
  // the game id of the build's string table, which the identity strings carry.
  bool Init(CMainDlg* window, int32_t windowGameId);
  bool Shutdown();

  // Where the service timer finds the two HTTP managers (by default the download
  // engine's and the command stack's); a source that is unset or yields null is skipped.
  void SetServiceManagers(std::function<CHttpMgr*()> engine, std::function<CHttpMgr*()> command);
  // One service-timer tick of each HTTP manager, engine first, then command.
  void ServiceTick();

  // Where the download report goes: the settings' log_server_url, or nowhere ("") when
  // that is empty or the user set DO_NOT_TRACK (to anything but "0").
  std::string ReportUrl() const;

  static std::string VersionTagFor(int32_t gameId);
  static std::string ClientTagFor(int32_t gameId);

  CMainDlg* mainWindow() const { return mainWindow_; }
  int32_t gameIdOption() const { return gameIdOption_; }
  bool hidden() const { return hidden_; }
  bool launchAfterInstall() const { return launchAfterInstall_; }
  // The windows' language that --lang asks for, if it named one; the value it gave when
  // that was neither zh nor en.
  std::optional<UiLanguage::Language> languageOption() const { return languageOption_; }
  const std::string& rejectedLanguage() const { return rejectedLanguage_; }
  const std::string& versionTag() const { return versionTag_; }
  const std::string& clientTag() const { return clientTag_; }
  bool serviceTimerRunning() const { return serviceTimer_ != 0; }

 private:
  MainApp();

  CMainDlg* mainWindow_ = nullptr;
  int32_t gameIdOption_ = 0;
  bool hidden_ = false;
  bool launchAfterInstall_ = true;
  std::optional<UiLanguage::Language> languageOption_;
  std::string rejectedLanguage_;
  std::string logServerUrl_;
  std::string versionTag_ = kVersionTag;
  std::string clientTag_ = kClientTag;
  bool httpLayerUp_ = false;
  bool mainThreadTasksUp_ = false;
  platform::TimerId serviceTimer_ = 0;
  std::function<CHttpMgr*()> engineMgr_;
  std::function<CHttpMgr*()> commandMgr_;
};
