// Install window: pages, directory choice, quit question, the progress bar and the
// install flow (download attempts, retries, the questions, hidden mode).
#include "app/MainDlg.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/InstallDirChooser.h"
#include "app/InstallSteps.h"
#include "app/MainApp.h"
#include "app/MsgBoxDlg.h"
#include "app/SetupExitCode.h"
#include "app/SetupFailureNotice.h"
#include "app/Updater/Updater.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Process.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/uikit/BrowseForFolder.h"
#include "commonlib/uikit/ButtonUI.h"
#include "commonlib/uikit/EditUI.h"
#include "commonlib/uikit/LabelUI.h"
#include "commonlib/uikit/OptionUI.h"
#include "commonlib/uikit/ProgressUI.h"
#include "commonlib/uikit/SkinResource.h"
#include "commonlib/uikit/TabLayoutUI.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "downloader/TaskCodes.h"

static constexpr const char* kLogModule = ".\\MainDlg";

namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// Decimal with optional leading blanks and sign, up to the first non-digit; 0 without digits.
int32_t ParseGameId(const std::string& text) { return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10)); }

// The self-extracting bundle runs the program from a temporary folder that is removed
// when it ends; its start script names the folder the bundle was started from, which
// then stands for the program's folder.
std::string ProgramFolder() {
  const char* bundleFolder = std::getenv("LMXQ_PROGRAM_DIR");
  return bundleFolder && bundleFolder[0] == '/' ? std::string(bundleFolder) : GetModuleDir();
}

}  // namespace

CMainDlg::CMainDlg() : gameId_(ParseGameId(platform::Settings::Current().GameId())), exitCode_(kExitCancelled) {}

// The installation thread reaches the window only through this link, which the window
// cuts when it goes; posting and closing go through the lock so they never touch a
// window that is being destroyed.
struct CMainDlg::InstallLink {
  std::mutex lock;
  CMainDlg* window = nullptr;
  std::atomic<int32_t> progress{0};
  std::atomic<bool> done{false};

  void Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    std::lock_guard<std::mutex> guard(lock);
    if (window) window->PostMessage(message, wParam, lParam);
  }
};

CMainDlg::~CMainDlg() {
  StopUpdater();
  if (!installLink_) return;
  std::lock_guard<std::mutex> guard(installLink_->lock);
  installLink_->window = nullptr;
}

void CMainDlg::InitWindow() {
  GetHWND()->setWindowIcon(QIcon(uikit::SkinResource::Root() + "icon.png"));
  // The Close system command stays off: the window only closes through its own question.
  EnableSysClose(false);

  if (!FindRequiredControls()) {
    failureReason_ = "the skin lacks a control of the install window";
    CloseWithExitCode(kExitStartupFailed);
    return;
  }
  if (auto* caption = FindControl("lb_caption")) caption->SetText(GetHWND()->windowTitle().toStdString());

  // The highlight moves only while the bar can be seen: a silent install, or a window
  // still on its first pages, must not wake the program fifty times a second.
  SetTimerWhileVisible(progress_, kFlashTimer, 20);

  // The launcher is started with the -i option's game id when one was given.
  if (MainApp::Instance().gameIdOption() != 0) gameId_ = MainApp::Instance().gameIdOption();
  installed_ = DetectExistingInstall();
  if (MainApp::Instance().hidden()) {
    installDir_ = SilentInstallDir();
    packageDir_ = installDir_;
    if (installDir_.empty()) {
      LMXQ_ERRO("没有可用的安装目录，退出安装");
      failureReason_ = "no usable install directory beside " + ProgramFolder() +
                       " nor on another local disk (read-only, or less free space than the installation needs)";
      CloseWithExitCode(kExitNoInstallDir);
      return;
    }
    LMXQ_INFO("静默安装到 %s", installDir_.c_str());
    BeginInstallAttempt();
  } else if (installed_) {
    SetTimer(kExistingInstallTimer, 100);
  } else {
    CheckLocalPackage();
  }
}

bool CMainDlg::FindRequiredControls() {
  const auto find = [this](auto*& control, const char* name) {
    control = FindControl<std::remove_reference_t<decltype(*control)>>(name);
    if (control == nullptr) LMXQ_ERRO("皮肤缺少控件 %s", name);
    return control != nullptr;
  };
  return find(tabMain_, "tb_main") && find(btnInstall_, "btn_install") && find(optAgree_, "opt_agree") &&
         find(editInput_, "edit_input") && find(lbTip_, "lb_tip") && find(btnInstall2_, "btn_install2") &&
         find(progress_, "pro_InstallProgress") && find(lbDownload_, "lb_download") && find(lbSpeed_, "lb_speed");
}

void CMainDlg::ShowPage(Page page) { tabMain_->SelectItem(static_cast<int>(page)); }

long CMainDlg::HandleMessage(uint32_t uMsg, uintptr_t wParam, intptr_t lParam) {
  switch (uMsg) {
    case uikit::kWmTimer:
      if (wParam == kInstallAnimationTimer) {
        InstallAnimationStep();
        return 0;
      }
      if (wParam == kRetryTimer) {
        OnRetryTimer();
        return 0;
      }
      if (wParam == kExistingInstallTimer) {
        AskAboutExistingInstall();
        return 0;
      }
      break;
    case kInstallingMessage:
      lbDownload_->SetText(Text(tr("安装中")));
      return 0;
    case kPackageDamagedMessage:
      OnPackageDamaged(
          SetupFailureNotice::DamagedPackage(installerPath_, static_cast<int>(wParam), expectedMd5_, expectedSha256_));
      return 0;
    case kRetryBoxMessage:
      AskToRetry(static_cast<int32_t>(lParam), static_cast<int32_t>(static_cast<uint32_t>(wParam)));
      return 0;
    case kInstallFailedMessage:
      OnInstallFailed(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case kInstallFinishedMessage:
      OnInstallFinished(static_cast<int>(wParam));
      return 0;
    case uikit::kWmClose:
      if (exitBox_) {
        // The quit question is open: answer it with 1; its handler then closes this window.
        exitBox_->Close(1);
        return 0;
      }
      StopUpdater();
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CMainDlg::OnFinalMessage() {
  uikit::SkinResource::Release();
  WindowImplBase::OnFinalMessage();
  uikit::PostQuitMessage(exitCode_);
}

long CMainDlg::OnSysCommand(uint32_t uMsg, uintptr_t wParam, intptr_t lParam, bool& bHandled) {
  return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

void CMainDlg::Notify(uikit::TNotifyUI& msg) {
  const std::string name = msg.SenderName();
  if (msg.sType == "timer" && name == "pro_InstallProgress") {
    PaintProgress(true);
  } else if (msg.sType == "click") {
    if (name == "btn_close") {
      OnCloseClicked();
      return;  // the kit's default would close at once
    }
    if (name == "btn_install") {
      if (!AgreementAccepted()) return;
      installDir_ = ChooseInstallDir();
      if (installDir_.empty()) {
        ShowPage(Page::kDirectory);
        installDir_ = DefaultInstallDir();
        editInput_->SetText(installDir_);
        return;
      }
      if (packageDir_.empty()) packageDir_ = installDir_;
      ShowPage(Page::kProgress);
      StartInstallFlow();
    } else if (name == "btn_free") {
      if (!AgreementAccepted()) return;
      ShowPage(Page::kDirectory);
      installDir_ = ChooseInstallDir();
      if (installDir_.empty()) installDir_ = DefaultInstallDir();
      editInput_->SetText(installDir_);
    } else if (name == "btn_install2") {
      // Disabled while the directory fails its check, so no check here.
      installDir_ = editInput_->GetText();
      if (packageDir_.empty()) packageDir_ = installDir_;
      ShowPage(Page::kProgress);
      StartInstallFlow();
    } else if (name == "btn_select") {
      OnSelectClicked();
    } else if (name == "btn_agreement") {
      OpenAgreement();
    }
  } else if (msg.sType == "textchanged" && name == "edit_input") {
    installDir_ = editInput_->GetText();
    ValidateInstallDir();
  }
  WindowImplBase::Notify(msg);
}

bool CMainDlg::AgreementAccepted() {
  if (optAgree_->IsSelected()) return true;
  ShowMessageBox(this, Text(tr("提示信息")), Text(tr("未勾选“同意软件许可协议”。")), "", "", "", true, false);
  return false;
}

void CMainDlg::OnCloseClicked() {
  if (exitBox_) return;  // one question at a time
  const std::string title = Text(tr("退出安装", "title"));
  auto* box = new CMsgBoxDlg(Text(tr("是否退出安装？")), title, "");  // deletes itself when closed
  if (!box->Create(this, title, uikit::kWsPopup, 0)) {
    delete box;
    return;
  }
  exitBox_ = box;
  box->CenterWindow();
  int answer = box->ShowModal();
  exitBox_ = nullptr;
  if (answer == 1) Close(1);
}

void CMainDlg::OnSelectClicked() {
  std::string folder = uikit::BrowseForFolder(this, installDir_);
  if (folder.empty()) return;
  // A chosen root "/" leaves nothing after the strip and still gets the folder below it.
  if (folder.back() == '/') folder.pop_back();
  installDir_ = folder + "/" + CInstallDirChooser::kFolderName;
  editInput_->SetText(installDir_);
}

void CMainDlg::OpenAgreement() {
  const std::string url = platform::Settings::Current().AgreementUrl();
  if (url.empty()) return;
  if (QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) return;
  LMXQ_WARN("打开协议页面失败：%s", url.c_str());
  // No browser to hand it to: the box shows the whole address, selectable, and its
  // button copies it.
  CMsgBoxDlg* box = CreateMessageBox(this, Text(tr("提示信息")), Text(tr("无法打开浏览器，请复制以下网址访问：")),
                                     Text(tr("复制网址")), "", "", true, false);
  if (!box) return;
  box->ShowAddress(url);
  if (box->ShowModal() == 1) QGuiApplication::clipboard()->setText(QString::fromStdString(url));
}

void CMainDlg::StartInstallFlow() {
  if (localInstaller_) {
    OnDownloadResult(0, 0, "");  // the package lies beside the program: nothing to download
    return;
  }
  BeginInstallAttempt();
}

void CMainDlg::BeginInstallAttempt() {
  KillTimer(kRetryTimer);
  errorBoxArmed_ = true;
  lbDownload_->SetText(Text(tr("下载中")));
  lbSpeed_->SetText("");
  progress_->SetBkImage(kProgressBackground);
  StopUpdater();
  updater_ = std::make_unique<Updater>(packageDir_, this);
  updater_->Init();
  if (!CreateDir(packageDir_)) {
    // Nothing could be downloaded into it: a failure the user hears of and that is retried,
    // rather than a progress page that waits for ever.
    PackageDirFailed(errno);
    return;
  }
  updater_->FetchNextDescriptor();
}

void CMainDlg::StopUpdater() {
  if (!updater_) return;
  updater_->Stop();
  updater_.reset();
}

void CMainDlg::OnDownloadProgress(uint64_t totalBytes, uint64_t completedBytes, uint64_t speed) {
  errorBoxArmed_ = true;
  if (static_cast<int64_t>(completedBytes) > completedBytes_) CloseRetryBox();  // bytes are flowing again
  totalBytes_ = static_cast<int64_t>(totalBytes);
  completedBytes_ = static_cast<int64_t>(completedBytes);
  // A download that knows no size may report more than its total.
  const uint64_t remaining = completedBytes < totalBytes ? totalBytes - completedBytes : 0;
  lbSpeed_->SetText(FormatW(Text(tr("剩余%s @ %s/s")).c_str(), FormatSize(remaining, false).c_str(),
                            FormatSize(speed, false).c_str()));
  PaintProgress(false);
}

void CMainDlg::OnDownloadResult(int32_t et, int32_t ec, const std::string& message) {
  if (et != 0 || ec != 0) {
    LMXQ_ERRO("下载失败 et:%d ec:%d %s", et, ec, message.c_str());
    const std::string url = updater_ ? updater_->PackageUrl() : "";
    if (et == http::kUser && ec == kTaskCodeBadBlocks) {
      // No source has the package the descriptor describes: another attempt would only
      // fetch the same blocks again. The blocks that passed stay for the next download.
      OnPackageDamaged("every source of the package " + url +
                       " sent blocks that do not match its descriptor's block list");
      return;
    }
    failureReason_ = "the package could not be downloaded" + (url.empty() ? "" : " from " + url) + " (" +
                     SetupFailureNotice::DescribeError(et, ec) + ")";
    OnAttemptFailed(et, ec);
    return;
  }
  exitCode_ = kExitCancelled;  // the earlier failures are over
  CloseRetryBox();
  totalBytes_ = completedBytes_ = 1;
  lbDownload_->SetText(Text(tr("安装中")));
  lbSpeed_->SetText("90%");
  PaintProgress(false);
  StartInstallation();
}

void CMainDlg::OnDescriptorResult(int32_t et, int32_t ec, const std::string& version, const std::string& md5) {
  expectedMd5_ = md5;
  expectedSha256_ = updater_ && et == 0 ? updater_->PackageSha256() : std::string();
  if (et == 0) {
    LMXQ_INFO("安装包版本 %s，MD5 %s", version.c_str(), md5.c_str());
    CloseRetryBox();
    return;
  }
  LMXQ_ERRO("获取安装包信息失败 et:%d ec:%d", et, ec);
  if (et == http::kUser && ec == Updater::kDescriptorDamaged) {
    OnPackageDamaged(SetupFailureNotice::DescriptorWithoutMd5(md5));  // no package may run unchecked
    return;
  }
  // A refused descriptor is named in words ("the block list ... could not be fetched (HTTP 404)").
  const std::string last =
      updater_ && !updater_->Refusal().empty() ? updater_->Refusal() : SetupFailureNotice::DescribeError(et, ec);
  failureReason_ = FormatA("the package descriptor could not be fetched from any of %zu URLs (last: %s)",
                           platform::Settings::Current().DescriptorUrls().size(), last.c_str());
  OnAttemptFailed(et, ec);
}

void CMainDlg::OnAttemptFailed(int32_t et, int32_t ec) {
  // A user who gives up now ends a run whose download failed.
  exitCode_ = kExitDownloadFailed;
  SetTimer(kRetryTimer, 5000);
  if (!errorBoxArmed_ || MainApp::Instance().hidden()) return;
  errorBoxArmed_ = false;
  // Asked from our own message, not inside the driver's report: the answer may replace the
  // driver that is reporting.
  PostMessage(kRetryBoxMessage, static_cast<uint32_t>(ec), et);
}

void CMainDlg::PackageDirFailed(int error) {
  failureReason_ = "cannot create the package folder " + packageDir_ + ": " + std::strerror(error);
  OnAttemptFailed(http::kSys, error);
}

void CMainDlg::AskToRetry(int32_t et, int32_t ec) {
  retryBox_ = CreateMessageBox(this, Text(tr("提示信息")), Text(tr("连接超时，请检查网络是否正常")), Text(tr("重试")),
                               "", FormatA("code:%d type:%d", ec, et), true, false);
  if (!retryBox_) return;
  const int answer = retryBox_->ShowModal();
  retryBox_ = nullptr;
  // "重试" and the box's own × both try again at once; a box closed because an attempt
  // got through behind it (kRetryBoxOutdated) leaves that attempt running.
  if ((answer == 1 || answer == 2) && IsWindow()) BeginInstallAttempt();
}

void CMainDlg::CloseRetryBox() {
  if (retryBox_) retryBox_->Close(kRetryBoxOutdated);
}

void CMainDlg::OnRetryTimer() {
  if (MainApp::Instance().hidden() && ++hiddenRetries_ > kHiddenRetryLimit) {
    LMXQ_ERRO("重试 %d 次仍未成功，退出安装", kHiddenRetryLimit);
    failureReason_ += FormatA(", %d retries later", kHiddenRetryLimit);
    KillTimer(kRetryTimer);
    CloseWithExitCode(kExitDownloadFailed);
    return;
  }
  if (!updater_) return;
  KillTimer(kRetryTimer);
  if (!CreateDir(packageDir_)) {
    PackageDirFailed(errno);
    return;
  }
  updater_->Retry();
}

void CMainDlg::AskAboutExistingInstall() {
  KillTimer(kExistingInstallTimer);
  const int answer = ShowMessageBox(this, Text(tr("提示信息")), Text(tr("您已经安装了岚禾星桥，是否覆盖安装？")),
                                    Text(tr("覆盖安装")), Text(tr("直接启动")), "", false, true);
  if (!IsWindow()) return;  // closed while the question was open
  if (answer == 2 && CInstallSteps::StartLauncher(launcherExe_, gameId_) == 0) {
    CloseWithExitCode(kExitSuccess);
    return;
  }
  CheckLocalPackage();
  SendNotify(FindControl("btn_free"), "click");
}

void CMainDlg::OnPackageDamaged(const std::string& reason) {
  KillTimer(kInstallAnimationTimer);
  exitCode_ = kExitPackageDamaged;
  failureReason_ = !reason.empty() ? reason
                                   : "the downloaded package " + installerPath_ + " does not match the MD5 " +
                                         expectedMd5_ + " of its descriptor (deleted)";
  if (MainApp::Instance().hidden()) {
    CloseWithExitCode(kExitPackageDamaged);
    return;
  }
  const int answer = ShowMessageBox(this, Text(tr("提示信息")), Text(tr("文件已损坏，请重新下载！")),
                                    Text(tr("重新下载")), Text(tr("退出安装", "button")), "", true, true);
  if (!IsWindow()) return;
  if (answer == 1) {
    BeginInstallAttempt();
  } else {
    Close(1);
  }
}

void CMainDlg::OnInstallFailed(int kind, int code) {
  KillTimer(kInstallAnimationTimer);
  exitCode_ = kExitInstallerFailed;
  failureReason_ = SetupFailureNotice::InstallerFailure(installerPath_, installDir_, kind, code);
  if (MainApp::Instance().hidden()) {
    CloseWithExitCode(kExitInstallerFailed);
    return;
  }
  // The package stays where it is: a retry runs the installer again without a download.
  const int answer = ShowMessageBox(this, Text(tr("提示信息")), Text(tr("安装失败")), Text(tr("重试")),
                                    Text(tr("退出安装", "button")), FormatA("code:%d type:%d", code, kind), true, true);
  if (!IsWindow()) return;
  if (answer == 1) {
    StartInstallation();
  } else {
    Close(1);
  }
}

void CMainDlg::OnInstallFinished(int launchError) {
  if (launchError != 0) {
    failureReason_ = "installed into " + installDir_ + ", but the launcher " + installDir_ + "/" +
                     CInstallSteps::kLauncherExe + " did not start: " + std::strerror(launchError);
  }
  CloseWithExitCode(launchError == 0 ? kExitSuccess : kExitLauncherFailed);
}

void CMainDlg::CloseWithExitCode(int exitCode) {
  exitCode_ = exitCode;
  Close(1);
}

void CMainDlg::ValidateInstallDir() {
  CInstallDirChooser::Check check = CInstallDirChooser::Validate(installDir_);
  lbTip_->SetText(check.text);
  lbTip_->SetTextColor(check.color);
  lbTip_->Invalidate();
  btnInstall2_->SetEnabled(check.outcome == CInstallDirChooser::Outcome::kPassed);
}

std::string CMainDlg::ChooseInstallDir() const {
  return CInstallDirChooser::Choose(installDir_, platform::Settings::Current().InstallRoots());
}

std::string CMainDlg::DefaultInstallDir() const {
  return CInstallDirChooser::Default(platform::Settings::Current().InstallRoots());
}

std::string CMainDlg::SilentInstallDir() const {
  return CInstallDirChooser::Silent(ProgramFolder(), CInstallDirChooser::LocalMountPoints());
}

void CMainDlg::PaintProgress(bool animate) {
  const int w = progress_->GetPos().width();
  int fill = 0;
  if (localInstaller_) {
    fill = installProgress_ * w / 900;
  } else if (totalBytes_ > 0) {
    // The download fills 90 % of the bar, the installation the last 10 %.
    fill = static_cast<int>(w * 0.9 * static_cast<double>(completedBytes_) / static_cast<double>(totalBytes_) +
                            installProgress_ * (w * 0.1) / 900);
  }
  if (animate) {
    flashOffset_ += 3;
    if (flashOffset_ >= w + 80) flashOffset_ = 0;
  }
  progress_->SetBkImage(ProgressImage(w, fill, flashOffset_));
  progress_->SetValue(fill);
}

std::string CMainDlg::ProgressImage(int w, int fill, int d) {
  const int bkStart = std::max(d - 80, 0);
  const int bkSource = bkStart - d + 80;
  const int foreEnd = std::min(fill, d);
  const int foreStart = std::max(std::min(fill, d - 230), 0);
  int sourceLeft = 0, sourceRight = 0;
  if (foreEnd > foreStart) {
    sourceLeft = foreStart - d + 230;
    sourceRight = foreEnd - d + 230;
  }
  const int corner = std::min(fill, 110);
#define LMXQ_SEP " \t\t\t\t\t\t\t\t\t   "
  char buffer[519];
  std::snprintf(buffer, sizeof(buffer),
                "file='progress_bk.png' dest='0,0,%d,30'" LMXQ_SEP
                "file='progress_fore.png' corner='0,10,%d,10' dest='0,0,%d,30'" LMXQ_SEP
                "file='pro_flash_bk.png' corner='0,0,0,0' dest='%d,0,%d,30' source='%d,0,%d,30'" LMXQ_SEP
                "file='pro_flash_fore.png' corner='0,0,0,0' dest='%d,0,%d,30' source='%d,0,%d,30'" LMXQ_SEP,
                w, corner, fill, bkStart, d, bkSource, 80, foreStart, foreEnd, sourceLeft, sourceRight);
#undef LMXQ_SEP
  return buffer;
}

bool CMainDlg::DetectExistingInstall() {
  const platform::Settings& settings = platform::Settings::Current();
  return CInstallSteps::DetectExistingInstall(settings.CommonAppdataDir(), settings.RegistryFile(), installDir_,
                                              launcherExe_);
}

bool CMainDlg::CheckLocalPackage() {
  return CInstallSteps::CheckLocalPackage(GetModuleDir(), packageDir_, localInstaller_);
}

void CMainDlg::StartInstallation() {
  installProgress_ = 0;
  installDone_ = false;
  SetTimer(kInstallAnimationTimer, 100);
  installerPath_ = packageDir_ + "/" + CInstallSteps::kInstallerName;

  if (installLink_) {
    std::lock_guard<std::mutex> guard(installLink_->lock);
    installLink_->window = nullptr;  // an earlier attempt's thread no longer reaches us
  }
  installLink_ = std::make_shared<InstallLink>();
  installLink_->window = this;

  CInstallSteps::Job job;
  job.installDir = installDir_;
  job.installerPath = installerPath_;
  job.expectedMd5 = expectedMd5_;
  job.expectedSha256 = expectedSha256_;
  job.tag = platform::Settings::Current().Tag();
  job.gameId = gameId_;
  job.installed = installed_;
  job.launcherExe = launcherExe_;
  job.launchAfterInstall = MainApp::Instance().launchAfterInstall();
  job.installerTimeoutMs = platform::Settings::Current().InstallerTimeoutSeconds() * 1000;

  std::shared_ptr<InstallLink> link = installLink_;
  CInstallSteps::Hooks hooks;
  hooks.packageDamaged = [link](CInstallSteps::PackageFault fault) {
    link->Post(kPackageDamagedMessage, static_cast<uintptr_t>(fault));
  };
  hooks.installing = [link] { link->Post(kInstallingMessage); };
  hooks.installDone = [link] { link->done = true; };
  // Nobody sees the animation of a hidden run: the launch does not wait for it.
  if (!MainApp::Instance().hidden()) hooks.animationFinished = [link] { return link->progress.load() >= 900; };
  hooks.installFailed = [link](const CInstallSteps::InstallerResult& result) {
    link->Post(kInstallFailedMessage, static_cast<uintptr_t>(result.kind), result.code);
  };
  hooks.finished = [link](int launchError) {
    link->Post(kInstallFinishedMessage, static_cast<uintptr_t>(launchError));
  };
  // Nobody waits for the thread: the program ends when the window closes.
  std::thread([job, hooks] { CInstallSteps::Run(job, hooks); }).detach();
}

void CMainDlg::InstallAnimationStep() {
  if (installLink_) installDone_ = installLink_->done.load();
  installProgress_ = CInstallSteps::AnimationStep(installProgress_, installDone_);
  if (installLink_) installLink_->progress = installProgress_;
  if (installProgress_ > 900) {
    KillTimer(kInstallAnimationTimer);
    return;
  }
  lbSpeed_->SetText(FormatA("%d%%", CInstallSteps::AnimationPercent(installProgress_, localInstaller_)));
  PaintProgress(false);
}
