// Installation and launch: existing-install detection, the local package, and the steps
// of the installation thread.
#include "app/InstallSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commonlib/platform/ProfileReader.h"
#include "commonlib/platform/Registry.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Log.h"
#include "commonlib/util/MD5.h"

static constexpr const char* kLogModule = ".\\MainDlg";

namespace {

// An old installation's files, removed before a cover install, in this order.
constexpr const char* kOldInstallFiles[] = {
    "LumioLauncher.exe", "ywupdate.ini", "uninst.exe", "Launcher.ini", "tg.id", "preference.ini", "GameSettings.ini"};
// A guard against a process that keeps coming back under the directory.
constexpr int kMaxTerminations = 256;

std::string Join(const std::string& dir, const char* name) { return dir + "/" + name; }

// The resolved directory, or "" when it does not exist.
std::string RealDir(const std::string& dir) {
  char buffer[PATH_MAX];
  if (::realpath(dir.c_str(), buffer) == nullptr) return "";
  return buffer;
}

}  // namespace

bool CInstallSteps::DetectExistingInstall(const std::string& appdataDir, const std::string& registryFile,
                                          std::string& installDir, std::string& launcherExe) {
  launcherExe.clear();
  if (appdataDir.empty()) return false;
  const std::string exe = platform::GetPrivateProfileString("LumioNet-Launcher", "InstallPath", "", 2048,
                                                            Join(NormalizePath(appdataDir), kProfileFile));
  if (!exe.empty() && FileExists(exe)) {
    launcherExe = exe;
    installDir = GetParentDir(NormalizePath(exe));
    return true;
  }
  platform::RegistryValue value;
  platform::Registry registry(registryFile);
  if (!registry.QueryValue(platform::Registry::kLocalMachine, kRegistryKey, "InstPath", value) ||
      value.type != platform::RegistryType::Sz) {
    return false;
  }
  installDir = value.text;
  const std::string exePath = Join(NormalizePath(installDir), kLauncherExe);
  if (!installDir.empty() && FileExists(installDir) && FileExists(exePath)) {
    launcherExe = exePath;
    return true;
  }
  return false;
}

bool CInstallSteps::CheckLocalPackage(const std::string& programDir, std::string& packageDir, bool& localInstaller) {
  if (programDir.empty() || !FileExists(Join(programDir, kPackageMarker))) return false;
  packageDir = programDir;
  if (!FileExists(Join(programDir, kInstallerName))) return false;
  localInstaller = true;
  return true;
}

bool CInstallSteps::VerifyPackage(const std::string& installerPath, const std::string& expectedMd5) {
  std::string actual;
  const bool readable = MD5::OfFile(installerPath, actual);
  if (readable && actual == ToLower(expectedMd5)) return true;
  if (readable) {
    LMXQ_ERRO("安装包校验失败：%s 期望 %s 实际 %s", installerPath.c_str(), expectedMd5.c_str(), actual.c_str());
  } else {
    LMXQ_ERRO("无法读取安装包：%s", installerPath.c_str());
  }
  // Left in place, the damaged file would count as a finished download next time.
  DeletePackageFiles(installerPath);
  return false;
}

void CInstallSteps::DeletePackageFiles(const std::string& installerPath) {
  const std::string data = installerPath + ".lmdt";
  const std::string meta = data + ".lmmt";
  for (const std::string& path : {installerPath, data, meta, meta + ".mbk"}) DeleteFileIfExists(path);
}

bool CInstallSteps::IsRemovableInstallDir(const std::string& installDir) {
  if (installDir.empty() || installDir.front() != '/') return false;
  const std::filesystem::path normal = std::filesystem::path(installDir).lexically_normal();
  if (normal.relative_path().empty()) return false;
  const std::string real = RealDir(installDir);
  return !real.empty() && real != "/";
}

bool CInstallSteps::RemoveOldInstall(const std::string& installDir) {
  if (!IsRemovableInstallDir(installDir)) {
    LMXQ_WARN("安装目录不可清理：%s", installDir.c_str());
    return false;
  }
  // Process paths are resolved paths, and a trailing "/" keeps "…/dir2" from matching "…/dir".
  const std::string dir = RealDir(installDir);
  EnableDebugPrivilege();
  for (int i = 0; i < kMaxTerminations; ++i) {
    const pid_t pid = FindProcessByPath(dir + "/");
    if (pid == 0) break;
    if (WaitForProcess(pid, 100)) continue;
    if (!TerminateProcessById(pid)) {
      LMXQ_WARN("无法结束进程 %d", static_cast<int>(pid));
      break;
    }
  }
  DeleteDirectory(dir + "/bin");
  DeleteDirectory(dir + "/patch");
  for (const char* name : kOldInstallFiles) DeleteFileIfExists(Join(dir, name));
  return true;
}

bool CInstallSteps::WriteTagFile(const std::string& directory, const std::string& tag) {
  CreateDir(directory);
  const std::string path = Join(NormalizePath(directory), kTagFile);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LMXQ_WARN("无法写入标记文件：%s", path.c_str());
    return false;
  }
  const std::string content = "\xEF\xBB\xBF" + tag;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  return written == content.size();
}

bool CInstallSteps::MakeExecutable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st = {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ((st.st_mode & S_IXUSR) != 0 || ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR) == 0);
  ::close(fd);
  if (!ok) LMXQ_ERRO("无法设置安装程序为可执行：%s", path.c_str());
  return ok;
}

std::vector<std::string> CInstallSteps::InstallerArguments(const std::string& installDir) {
  return {"/S", "/unpack=" + installDir, "/launch=off"};
}

std::vector<std::string> CInstallSteps::LauncherArguments(int32_t gameId) {
  return {"-i", std::to_string(gameId), "-d"};
}

int CInstallSteps::StartLauncher(const std::string& launcher, int32_t gameId) {
  const std::vector<std::string> arguments = LauncherArguments(gameId);
  LMXQ_INFO("启动启动器：%s", FormatCommandLine(launcher, arguments).c_str());
  ProcessInfo info;
  // Its own session, so the launcher outlives us; nobody waits for it.
  const int error = RunProgram(launcher, arguments, &info, true);
  if (error != 0) LMXQ_ERRO("启动启动器失败：%s (%d)", launcher.c_str(), error);
  return error;
}

int CInstallSteps::RunAndWait(const std::string& application, const std::vector<std::string>& arguments) {
  ProcessInfo info;
  const int error = RunProgram(application, arguments, &info);
  if (error != 0) {
    LMXQ_ERRO("启动程序失败：%s (%d)", FormatCommandLine(application, arguments).c_str(), error);
    return error;
  }
  WaitForProcess(info.processId, -1);
  return 0;
}

void CInstallSteps::Run(const Job& job, const Hooks& hooks) {
  if (!job.expectedMd5.empty() && !VerifyPackage(job.installerPath, job.expectedMd5)) {
    if (hooks.packageDamaged) hooks.packageDamaged();
    return;
  }
  RunInstaller(job, hooks);
}

void CInstallSteps::RunInstaller(const Job& job, const Hooks& hooks) {
  if (hooks.installing) hooks.installing();
  if (job.installed) RemoveOldInstall(job.installDir);
  MakeExecutable(job.installerPath);
  const std::vector<std::string> arguments = InstallerArguments(job.installDir);
  LMXQ_INFO("运行安装程序：%s", FormatCommandLine(job.installerPath, arguments).c_str());
  RunAndWait(job.installerPath, arguments);
  if (job.tag != "0") WriteTagFile(job.installDir, job.tag);
  FinishAndLaunch(job, hooks);
  if (hooks.finished) hooks.finished();
}

void CInstallSteps::FinishAndLaunch(const Job& job, const Hooks& hooks) {
  if (hooks.installDone) hooks.installDone();
  while (hooks.animationFinished && !hooks.animationFinished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (job.launchAfterInstall) StartLauncher(Join(NormalizePath(job.installDir), kLauncherExe), job.gameId);
  DeleteFileIfExists(job.installerPath);
}

int32_t CInstallSteps::AnimationStep(int32_t progress, bool installDone) {
  progress += 3;
  if (installDone) {
    progress += 6;
  } else if (progress > 675) {
    progress -= 2;
  } else if (progress > 450) {
    progress -= 1;
  }
  return progress;
}

int32_t CInstallSteps::AnimationPercent(int32_t progress, bool localInstaller) {
  return localInstaller ? progress * 100 / 900 : progress * 10 / 900 + 90;
}
