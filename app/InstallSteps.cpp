// Installation and launch: existing-install detection, the local package, and the steps
// of the installation thread.
#include "app/InstallSteps.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "commonlib/base/TickCount.h"
#include "commonlib/log/Log.h"
#include "commonlib/platform/Process.h"
#include "commonlib/platform/ProfileReader.h"
#include "commonlib/platform/Registry.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/Sha256.h"

// Finds an existing launcher installation, checks the installer package, runs the installer and
// starts the launcher. Run is the thread body: it verifies the package when a digest is expected,
// then RunInstaller checks the target directory, cleans an old installation, runs the installer
// process, writes the tag file and hands over to FinishAndLaunch. A failure before that last step
// ends the sequence and is reported through a hook. The one piece of shared mutable state is
// g_installerGroup, which RunInstallerProcess sets while an installer runs so that
// EndRunningInstaller can end it from elsewhere.
static constexpr const char* kLogModule = ".\\MainDlg";

namespace {

// An old installation's files, removed before a cover install, in this order.
constexpr const char* kOldInstallFiles[] = {
    "LumioLauncher.exe", "ywupdate.ini", "uninst.exe", "Launcher.ini", "tg.id", "preference.ini", "GameSettings.ini"};
// A guard against a process that keeps coming back under the directory.
constexpr int kMaxTerminations = 256;

std::string Join(const std::string& dir, const char* name) { return dir + "/" + name; }

// The package's MD5 and SHA-256 in lower-case hex, from one read of the file (its pages
// are still cached from the download); false when it cannot be read.
bool PackageDigests(const std::string& path, std::string& md5Hex, std::string& sha256Hex) {
  // The "e" flag closes the descriptor on exec, so programs started meanwhile do not inherit it.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (file == nullptr) return false;
  MD5 md5;
  Sha256 sha256;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    md5.update(chunk.data(), n);
    sha256.Update(chunk.data(), n);
    // A short read means end of file or an error; the ferror test below tells them apart. A file
    // of exactly 1 MiB takes a second read of 0 bytes.
    if (n < chunk.size()) break;
  }
  // Without this test a read error would yield the digests of only the first part of the file.
  if (std::ferror(file.get()) != 0) return false;
  md5.finalize();
  md5Hex = md5.hex_digest();
  sha256Hex = sha256.FinishHex();
  // An empty SHA-256 counts as unreadable even when the caller compares only the MD5.
  return !sha256Hex.empty();
}

// The resolved directory, or "" when it does not exist.
std::string RealDir(const std::string& dir) {
  char buffer[PATH_MAX];
  if (::realpath(dir.c_str(), buffer) == nullptr) return "";
  return buffer;
}

// The system's own trees: nothing below them belongs to a launcher installation.
constexpr const char* kSystemTrees[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                        "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr"};
// Directories that hold other people's or other programs' files directly.
constexpr const char* kSharedDirs[] = {"/home", "/media", "/mnt", "/opt", "/root", "/srv", "/tmp", "/var"};

// The added "/" keeps "/usr2" from counting as inside "/usr", while "/usr/local" does.
bool IsInside(const std::string& path, const std::string& tree) {
  return path == tree || path.rfind(tree + "/", 0) == 0;
}

// The user database is asked only when HOME is unset or empty; a HOME that does not resolve gives
// "". The result is resolved so that it can be compared with other resolved paths.
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return RealDir(home);
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? RealDir(entry->pw_dir) : "";
}

// Expects a resolved path. System trees are refused at any depth, shared directories and the home
// directory only themselves: "/usr/games/x" and "/opt" are refused, "/opt/x" is not.
bool IsSystemDir(const std::string& real) {
  for (const char* tree : kSystemTrees) {
    if (IsInside(real, tree)) return true;
  }
  for (const char* dir : kSharedDirs) {
    if (real == dir) return true;
  }
  const std::string home = HomeDir();
  return !home.empty() && real == home;
}

}  // namespace

bool CInstallSteps::DetectExistingInstall(const std::string& appdataDir, const std::string& registryFile,
                                          std::string& installDir, std::string& launcherExe) {
  launcherExe.clear();
  if (appdataDir.empty()) return false;
  const std::string exe = platform::GetPrivateProfileString("LumioNet-Launcher", "InstallPath", "", 2048,
                                                            Join(NormalizePath(appdataDir), kProfileFile));
  // A recorded launcher that no longer exists does not end the search; the registry store is asked
  // next.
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
  // Assigned before the existence checks, so the caller's installDir can change even when the
  // result is false.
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
  // Set before the installer is looked for: with the marker alone the result is false, yet
  // packageDir has changed. localInstaller is only ever set to true, so the caller must initialise
  // it.
  packageDir = programDir;
  if (!FileExists(Join(programDir, kInstallerName))) return false;
  localInstaller = true;
  return true;
}

bool CInstallSteps::VerifyPackage(const std::string& installerPath, const std::string& expectedMd5,
                                  const std::string& expectedSha256, PackageFault* fault) {
  std::string md5, sha256;
  PackageFault found = PackageFault::kUnreadable;
  if (PackageDigests(installerPath, md5, sha256)) {
    // An empty expected value skips its comparison. MD5 comes first, so a package that fails both
    // is reported as kMd5. Only the expected text is lowered, as the computed digests are
    // lower-case already.
    if (!expectedMd5.empty() && md5 != ToLower(expectedMd5)) {
      LMXQ_ERRO("安装包校验失败：%s 期望 MD5 %s 实际 %s", installerPath.c_str(), expectedMd5.c_str(), md5.c_str());
      found = PackageFault::kMd5;
    } else if (!expectedSha256.empty() && sha256 != ToLower(expectedSha256)) {
      LMXQ_ERRO("安装包校验失败：%s 期望 SHA-256 %s 实际 %s", installerPath.c_str(), expectedSha256.c_str(),
                sha256.c_str());
      found = PackageFault::kSha256;
    } else {
      return true;
    }
  } else {
    LMXQ_ERRO("无法读取安装包：%s", installerPath.c_str());
  }
  // Written only on failure; after a success the caller's value is unchanged.
  if (fault != nullptr) *fault = found;
  // Left in place, the damaged file would count as a finished download next time.
  DeletePackageFiles(installerPath);
  return false;
}

void CInstallSteps::DeletePackageFiles(const std::string& installerPath) {
  const std::string data = installerPath + ".lmdt";
  const std::string meta = data + ".lmmt";
  // For "/d/a.exe" this removes a.exe, a.exe.lmdt, a.exe.lmdt.lmmt and a.exe.lmdt.lmmt.mbk.
  for (const std::string& path : {installerPath, data, meta, meta + ".mbk"}) DeleteFileIfExists(path);
}

bool CInstallSteps::IsRemovableInstallDir(const std::string& installDir) {
  if (installDir.empty() || installDir.front() != '/') return false;
  const std::filesystem::path normal = std::filesystem::path(installDir).lexically_normal();
  // Refuses paths such as "/a/.." that reduce to the root by text alone, before the disk is
  // consulted.
  if (normal.relative_path().empty()) return false;
  const std::string real = RealDir(installDir);
  // The resolved path is judged as well, so a link to "/usr" is refused under whatever name it
  // has. A directory that does not exist resolves to "" and is not removable.
  return !real.empty() && real != "/" && !IsSystemDir(real);
}

bool CInstallSteps::MayRemoveOldInstall(const std::string& installDir, const std::string& launcherExe,
                                        std::string& why) {
  if (!IsRemovableInstallDir(installDir)) {
    why = "not an installation directory of its own";
    return false;
  }
  const std::string dir = RealDir(installDir);
  struct stat st = {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
    why = "not owned by this user";
    return false;
  }
  // The record names the launcher; a directory that does not hold it is not that installation.
  const std::string launcher = launcherExe.empty() ? "" : RealDir(launcherExe);
  // Both sides are resolved and the launcher must lie directly in the directory. If it is a link
  // into another folder, its parent differs and the clean-up is refused.
  if (launcher.empty() || GetParentDir(launcher) != dir) {
    why = "does not hold the launcher the installation record names";
    return false;
  }
  return true;
}

bool CInstallSteps::RemoveOldInstall(const std::string& installDir, const std::string& launcherExe) {
  std::string why;
  if (!MayRemoveOldInstall(installDir, launcherExe, why)) {
    LMXQ_WARN("不清理旧安装，直接安装：%s %s", installDir.c_str(), why.c_str());
    return false;
  }
  // Process paths are resolved paths, and a trailing "/" keeps "…/dir2" from matching "…/dir".
  const std::string dir = RealDir(installDir);
  EnableDebugPrivilege();
  // Each round handles one process and then searches again, because several may run from the
  // directory.
  for (int i = 0; i < kMaxTerminations; ++i) {
    const pid_t pid = FindProcessByPath(dir + "/");
    if (pid == 0) break;
    // A process gets 100 ms to end by itself before it is terminated.
    if (WaitForProcess(pid, 100)) continue;
    if (!TerminateProcessById(pid)) {
      LMXQ_WARN("无法结束进程 %d", static_cast<int>(pid));
      break;
    }
  }
  // Comes after the process loop so that programs are ended before their files go. Only these two
  // folders and the listed names are deleted; other files and the directory itself stay.
  DeleteDirectory(dir + "/bin");
  DeleteDirectory(dir + "/patch");
  for (const char* name : kOldInstallFiles) DeleteFileIfExists(Join(dir, name));
  return true;
}

bool CInstallSteps::WriteTagFile(const std::string& directory, const std::string& tag) {
  CreateDir(directory);
  const std::string path = Join(NormalizePath(directory), kTagFile);
  // O_TRUNC drops an older tag; with O_NOFOLLOW a symbolic link at this name makes open fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Logging may change errno, and RunInstaller reads it after a failure, so it is saved and
    // restored.
    const int error = errno;
    LMXQ_ERRO("无法写入标记文件：%s (%d)", path.c_str(), error);
    errno = error;
    return false;
  }
  // The byte-order mark adds three bytes: tag "123" makes a file of 6 bytes.
  const std::string content = "\xEF\xBB\xBF" + tag;
  size_t written = 0;
  // write may take fewer bytes than asked, so the rest is written in further rounds; an error
  // leaves written short and the result false.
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
  // Testing and changing through the descriptor keeps both on the same file, even if the path is
  // replaced meanwhile. The mask 07777 strips the file type bits: mode 0644 becomes 0744, and a
  // file its owner may already execute is left alone.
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
  // The folder is checked along with the file, since whoever can write in the folder could replace
  // the launcher.
  if (!IsOwnDirectory(GetParentDir(NormalizePath(launcher))) || !IsOwnRegularFile(launcher)) {
    // A missing launcher fails the ownership test too, so existence decides here between ENOENT
    // and EPERM.
    const int error = FileExists(launcher) ? EPERM : ENOENT;
    LMXQ_ERRO("启动器不在本用户独有的目录中，不启动：%s (%d)", launcher.c_str(), error);
    return error;
  }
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
  // A 0 says only that the program was started and waited for; its exit status is not reported.
  return 0;
}

void CInstallSteps::Run(const Job& job, const Hooks& hooks) {
  PackageFault fault = PackageFault::kUnreadable;
  // With both digests empty the check is skipped and the package is used as it is; one of them is
  // enough to require it.
  if ((!job.expectedMd5.empty() || !job.expectedSha256.empty()) &&
      !VerifyPackage(job.installerPath, job.expectedMd5, job.expectedSha256, &fault)) {
    // VerifyPackage has already deleted the package when this hook is called.
    if (hooks.packageDamaged) hooks.packageDamaged(fault);
    return;
  }
  RunInstaller(job, hooks);
}

namespace {

// The process group of the installer that runs now (0: none), for EndRunningInstaller.
std::atomic<pid_t> g_installerGroup{0};
constexpr auto kInstallerPoll = std::chrono::milliseconds(20);

}  // namespace

CInstallSteps::InstallerResult CInstallSteps::RunInstallerProcess(const std::string& installerPath,
                                                                  const std::string& installDir, uint32_t timeoutMs) {
  // The result is not used; whether the installer can start shows in the error of
  // RunProgramInGroup below.
  MakeExecutable(installerPath);
  const std::vector<std::string> arguments = InstallerArguments(installDir);
  LMXQ_INFO("运行安装程序：%s", FormatCommandLine(installerPath, arguments).c_str());
  ProcessInfo info;
  // A group of its own: the installer and whatever it starts end together.
  const int error = RunProgramInGroup(installerPath, arguments, &info);
  if (error != 0) return {InstallerResult::kNotStarted, error};
  const pid_t pid = info.processId;
  // The installer leads its own group, so its process id also names the group.
  g_installerGroup = pid;
  const uint32_t start = platform::TickCount();
  int status = 0;
  pid_t reaped = 0;
  for (;;) {
    // WNOHANG returns at once while the installer runs; a blocking wait could not watch the time
    // limit.
    reaped = ::waitpid(pid, &status, WNOHANG);
    // An interrupted call is tried again. Any other error, such as ECHILD when the process was
    // already reaped, leaves the loop with reaped different from pid.
    if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
    if (timeoutMs != 0 && platform::TickCount() - start >= timeoutMs) {
      LMXQ_ERRO("安装程序 %u 毫秒未结束，结束它及其子进程", timeoutMs);
      // Cleared before the group is ended, so that EndRunningInstaller does not take up the same
      // group as well.
      g_installerGroup = 0;
      TerminateProcessGroup(pid);
      return {InstallerResult::kTimedOut, ETIMEDOUT};
    }
    std::this_thread::sleep_for(kInstallerPoll);
  }
  // Once the process is reaped its number may be given to another one, so it must not stay stored.
  g_installerGroup = 0;
  // Reaped by EndRunningInstaller: the program is ending on a signal.
  if (reaped != pid) return {InstallerResult::kSignal, SIGTERM};
  // Killed by signal 9 gives {kSignal, 9}, exit status 3 gives {kExitStatus, 3}, and exit status 0
  // falls through to the default result, which counts as success.
  if (WIFSIGNALED(status)) return {InstallerResult::kSignal, WTERMSIG(status)};
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return {InstallerResult::kExitStatus, WEXITSTATUS(status)};
  return {};
}

void CInstallSteps::EndRunningInstaller() {
  // Reading and clearing in one atomic step lets only one of several callers end the group.
  const pid_t group = g_installerGroup.exchange(0);
  if (group == 0) return;
  LMXQ_INFO("结束安装程序进程组 %d", static_cast<int>(group));
  TerminateProcessGroup(group);
}

void CInstallSteps::RunInstaller(const Job& job, const Hooks& hooks) {
  CreateDir(job.installDir);
  // Must come before the clean-up and the installer run, so that nothing is deleted or unpacked in
  // a directory others control.
  if (!IsOwnDirectory(job.installDir)) {
    LMXQ_ERRO("安装目录是链接、属于其他用户或其他用户可写，不安装：%s", job.installDir.c_str());
    if (hooks.installFailed) hooks.installFailed({InstallerResult::kUnsafeDir, EPERM});
    return;
  }
  if (hooks.installing) hooks.installing();
  // Has to precede the installer, whose new files would otherwise be deleted. A refused clean-up
  // does not stop the installation; the installer then runs over the old files.
  if (job.installed) RemoveOldInstall(job.installDir, job.launcherExe);
  const InstallerResult result = RunInstallerProcess(job.installerPath, job.installDir, job.installerTimeoutMs);
  if (!result.Succeeded()) {
    LMXQ_ERRO("安装程序失败 type:%d code:%d %s", static_cast<int>(result.kind), result.code, job.installerPath.c_str());
    if (hooks.installFailed) hooks.installFailed(result);
    return;
  }
  // Written after the installer has ended, since the clean-up removes an old tag file. A failure
  // returns before FinishAndLaunch, so the package is kept.
  if (job.tag != "0" && !WriteTagFile(job.installDir, job.tag)) {
    // EIO replaces a zero errno, so the reported code is never 0 for a failure.
    const int error = errno != 0 ? errno : EIO;
    if (hooks.installFailed) hooks.installFailed({InstallerResult::kNoTagFile, error});
    return;
  }
  // A launcher that does not start is no installation failure: its errno goes to the finished
  // hook.
  const int launchError = FinishAndLaunch(job, hooks);
  if (hooks.finished) hooks.finished(launchError);
}

int CInstallSteps::FinishAndLaunch(const Job& job, const Hooks& hooks) {
  if (hooks.installDone) hooks.installDone();
  // An empty hook skips the wait. There is no time limit, so the thread goes on only once the hook
  // returns true.
  while (hooks.animationFinished && !hooks.animationFinished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int launchError = 0;
  if (job.launchAfterInstall) {
    launchError = StartLauncher(Join(NormalizePath(job.installDir), kLauncherExe), job.gameId);
  }
  // Deleted even when the launcher did not start, because the installation itself is complete.
  DeleteFileIfExists(job.installerPath);
  return launchError;
}

// Net steps are 3 up to 450, then 2, then 1 once the raised value passes 675: 447 becomes 450, 450
// becomes 452, 675 becomes 676. After the installation each step is 9. Nothing caps the value, so
// 899 can become 908.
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
  // Multiplying first keeps the integer division from losing everything. A value of 450 shows 50
  // with a local installer; otherwise the scale starts at 90 and 450 shows 95.
  return localInstaller ? progress * 100 / 900 : progress * 10 / 900 + 90;
}
