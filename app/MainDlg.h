// The install window: start page, install-directory page and progress page, the
// agreement check, the directory proposals and their live check, the quit question,
// the progress bar drawn through its background-image description, and the install
// flow it conducts: download attempts with their progress and retries, the question
// about an existing installation, the damaged-package question and hidden mode.
#pragma once

#include <QCoreApplication>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Updater/IGameEventListener.h"
#include "commonlib/uikit/WindowImplBase.h"

class CMsgBoxDlg;
class Updater;
namespace uikit {
class CButtonUI;
class CEditUI;
class CLabelUI;
class COptionUI;
class CProgressUI;
class CTabLayoutUI;
}  // namespace uikit

class CMainDlg : public uikit::WindowImplBase, public IGameEventListener {
  Q_DECLARE_TR_FUNCTIONS(CMainDlg)

 public:
  // Window timers (ids) and the control timer of the progress highlight.
  static constexpr uint32_t kInstallAnimationTimer = 11;  // every 100 ms
  static constexpr uint32_t kRetryTimer = 12;             // once after 5000 ms
  static constexpr uint32_t kExistingInstallTimer = 13;   // once after 100 ms
  static constexpr uint32_t kFlashTimer = 1;              // on pro_InstallProgress, 20 ms
  // Posted by the installation step when the package fails its check.
  static constexpr uint32_t kPackageDamagedMessage = uikit::kWmUser + 100;
  // Posted by the installation thread when the installer is about to run.
  static constexpr uint32_t kInstallingMessage = uikit::kWmUser + 101;
  // The connection-failure question, asked from the window's own message handling
  // (wParam ec, lParam et) rather than inside the driver's report.
  static constexpr uint32_t kRetryBoxMessage = uikit::kWmUser + 102;
  // Posted by the installation thread: the installer failed (wParam kind, lParam code).
  static constexpr uint32_t kInstallFailedMessage = uikit::kWmUser + 103;
  // Posted by the installation thread: installed (wParam 0 or the launcher's errno).
  static constexpr uint32_t kInstallFinishedMessage = uikit::kWmUser + 104;
  // Retries in hidden mode: the one after the last of these closes the window.
  static constexpr int kHiddenRetryLimit = 10;
  // The result of a connection-failure box closed by the window itself.
  static constexpr int kRetryBoxOutdated = 3;
  static constexpr const char* kProgressBackground = "file='progress_bk.png' corner='3,3,3,3'";

  CMainDlg();
  ~CMainDlg() override;

  std::string GetWindowClassName() const override { return "InstallPackages"; }
  long HandleMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) override;
  void OnFinalMessage() override;
  void InitWindow() override;
  std::string GetSkinFolder() override { return "no use"; }
  std::string GetSkinFile() override { return "InstallPackages.xml"; }
  long OnSysCommand(uint32_t uMsg, uintptr_t wParam, intptr_t lParam, bool& bHandled) override;
  void Notify(uikit::TNotifyUI& msg) override;

  // What the package driver reports (main thread).
  void OnDownloadProgress(uint64_t totalBytes, uint64_t completedBytes, uint64_t speed) override;
  void OnDownloadResult(int32_t et, int32_t ec, const std::string& message) override;
  void OnDescriptorResult(int32_t et, int32_t ec, const std::string& version, const std::string& md5) override;
  // Starts (or restarts) a download attempt: the progress page's initial state.
  void BeginInstallAttempt();

  // Redraws the progress bar from the download and installation state; `animate`
  // moves the highlight one step.
  void PaintProgress(bool animate);
  // Installation and launch: the existing installation, a package beside the program,
  // the installation thread (started after a successful download) and its animation.
  bool DetectExistingInstall();
  bool CheckLocalPackage();
  void StartInstallation();
  void InstallAnimationStep();

  // What the program's exit code will be when the window goes (SetupExitCode); a window
  // closed before the installation finished means the user quit.
  void SetExitCode(int code) { exitCode_ = code; }
  // What the last failure was and where, in words (empty while nothing failed): the
  // line a hidden run leaves on standard error.
  const std::string& FailureReason() const { return failureReason_; }

  // The game id: the build's (string-table entry 2) until the window initialises, then
  // the -i option's when one was given.
  int32_t GameId() const { return gameId_; }
  // The bar's background-image description for width w, fill and highlight position d.
  static std::string ProgressImage(int w, int fill, int d);

  // The pages of tb_main, in the skin's order.
  enum class Page : int { kStart = 0, kDirectory = 1, kProgress = 2 };
  void ShowPage(Page page);

  // Install directory: the check of installDir (lb_tip, btn_install2) and the proposals.
  void ValidateInstallDir();
  std::string ChooseInstallDir() const;
  std::string DefaultInstallDir() const;
  std::string SilentInstallDir() const;

 protected:
  // Entered once the directory is settled and the progress page is shown: a package
  // beside the program goes straight to installation, otherwise the download starts.
  void StartInstallFlow();
  // A descriptor or download failure: timer 12 retries, and the first failure after an
  // arming asks the user.
  void OnAttemptFailed(int32_t et, int32_t ec);
  // The package folder could not be made: a failed attempt with the system's reason.
  void PackageDirFailed(int error);
  void AskToRetry(int32_t et, int32_t ec);
  // An attempt got through while the connection-failure box is open: the box goes.
  void CloseRetryBox();
  void OnRetryTimer();
  void AskAboutExistingInstall();
  // The package cannot be right: `reason` says why (empty: it failed its MD5).
  void OnPackageDamaged(const std::string& reason = "");
  void OnInstallFailed(int kind, int code);
  void OnInstallFinished(int launchError);
  // Closes the window; the program then ends with `exitCode`.
  void CloseWithExitCode(int exitCode);
  // Stops and deletes the current attempt's driver, if any.
  void StopUpdater();
  // False (after telling the user) when the licence agreement is not ticked.
  bool AgreementAccepted();
  // Finds the controls the window drives; false (naming the first one missing) when the
  // skin lacks one, so that no later step has to ask again.
  bool FindRequiredControls();
  void OnCloseClicked();
  void OnSelectClicked();
  void OpenAgreement();

  std::string installDir_;
  std::string launcherExe_;
  std::string packageDir_;
  int32_t gameId_ = 0;
  int32_t installProgress_ = 0;  // 0…900
  std::string installerPath_;
  CMsgBoxDlg* exitBox_ = nullptr;     // the open quit question, not owned
  CMsgBoxDlg* retryBox_ = nullptr;    // the open connection-failure box, not owned
  std::unique_ptr<Updater> updater_;  // the current download attempt
  bool errorBoxArmed_ = true;
  int hiddenRetries_ = 0;  // one window per process: counts the whole run
  int exitCode_;
  std::string failureReason_;
  bool installed_ = false;
  bool localInstaller_ = false;
  bool installDone_ = false;
  std::string expectedMd5_;
  std::string expectedSha256_;  // the descriptor's Sha256, checked with the MD5
  // What the installation thread shares with the window; the thread may outlive it.
  struct InstallLink;
  std::shared_ptr<InstallLink> installLink_;
  int32_t flashOffset_ = 0;
  int64_t totalBytes_ = 0;
  int64_t completedBytes_ = 0;

  uikit::CTabLayoutUI* tabMain_ = nullptr;
  uikit::CButtonUI* btnInstall_ = nullptr;
  uikit::COptionUI* optAgree_ = nullptr;
  uikit::CEditUI* editInput_ = nullptr;
  uikit::CLabelUI* lbTip_ = nullptr;
  uikit::CButtonUI* btnInstall2_ = nullptr;
  uikit::CProgressUI* progress_ = nullptr;
  uikit::CLabelUI* lbDownload_ = nullptr;
  uikit::CLabelUI* lbSpeed_ = nullptr;
};
