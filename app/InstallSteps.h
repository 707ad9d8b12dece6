// The installation steps that touch the machine outside the download: finding an existing
// launcher installation, an installer package beside the program, and the body of the
// installation thread (package check, cover-install clean-up, silent installer run, tag
// file, launcher start, installer removal). The window supplies the hooks through which
// the thread reports back, so the steps run the same under a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CInstallSteps {
 public:
  static constexpr const char* kLauncherExe = "LumioLauncher.exe";
  static constexpr const char* kInstallerName = "lminstaller.exe";
  static constexpr const char* kPackageMarker = "lmmain.dll";
  static constexpr const char* kTagFile = "tg.id";
  static constexpr const char* kProfileFile = "LumioLaucher.ini";
  static constexpr const char* kRegistryKey = "SOFTWARE\\LumioLauncher";

  // What the installation thread needs; copied before the thread starts.
  struct Job {
    std::string installDir;
    std::string installerPath;
    std::string expectedMd5;     // empty: no descriptor was fetched (local installer)
    std::string expectedSha256;  // the descriptor's Sha256; empty when it names none
    std::string tag;             // "0": no tag file
    int32_t gameId = 0;
    bool installed = false;   // cover install over an existing installation
    std::string launcherExe;  // the existing installation's launcher, as its record names it
    bool launchAfterInstall = true;
    // The installer is ended (with everything it started) after this long; 0: no limit.
    uint32_t installerTimeoutMs = 30 * 60 * 1000;
  };

  // How the installer run ended. The code line of the failure box shows the pair.
  struct InstallerResult {
    // kUnsafeDir: the install directory is a link, another user's or writable by others
    // (nothing ran); kNoTagFile: the tag file could not be written after the installer ran;
    // kTimedOut: the installer ran past its time limit and was ended.
    enum Kind {
      kExited = 0,
      kNotStarted = 1,
      kExitStatus = 2,
      kSignal = 3,
      kUnsafeDir = 4,
      kNoTagFile = 5,
      kTimedOut = 6
    };
    Kind kind = kExited;
    int code = 0;  // the errno, the exit status or the signal number
    bool Succeeded() const { return kind == kExited; }
  };

  // Why a package failed its check; the window tells it in those words.
  enum class PackageFault { kMd5 = 0, kSha256 = 1, kUnreadable = 2 };

  // How the thread talks back to the window. Every hook is called on the installation
  // thread and must only post or touch atomics; an empty hook is skipped.
  struct Hooks {
    std::function<void(PackageFault)> packageDamaged;  // the package failed its check (message 1124)
    std::function<void()> installing;                  // the installer is about to run
    std::function<void()> installDone;                 // the installer has ended
    std::function<bool()> animationFinished;           // polled every 20 ms before the launch
    // The installer failed: nothing after it ran, the package stays for another try.
    std::function<void(const InstallerResult&)> installFailed;
    // Installed; `launchError` is 0 or the errno of a launcher that did not start.
    std::function<void(int launchError)> finished;
  };

  // From "LumioLaucher.ini" in `appdataDir` (section "LumioNet-Launcher", key
  // "InstallPath"), else from the registry store's "InstPath" (REG_SZ only). May set
  // installDir (also when the launcher is gone) and launcherExe.
  static bool DetectExistingInstall(const std::string& appdataDir, const std::string& registryFile,
                                    std::string& installDir, std::string& launcherExe);
  // A program lying inside a launcher package ("lmmain.dll" beside it): the package
  // directory becomes the program's; true when "lminstaller.exe" lies there too.
  static bool CheckLocalPackage(const std::string& programDir, std::string& packageDir, bool& localInstaller);

  // Compares the package's MD5 with `expectedMd5` and, when one is given, its SHA-256
  // with `expectedSha256` (letter case ignored), both from one read. A package that
  // fails is deleted with its data and resume files, so that a new download starts clean;
  // `fault`, when given, says which check it failed.
  static bool VerifyPackage(const std::string& installerPath, const std::string& expectedMd5,
                            const std::string& expectedSha256 = "", PackageFault* fault = nullptr);
  static void DeletePackageFiles(const std::string& installerPath);

  // A directory that a cover install may clean: absolute, not a file-system root nor a
  // system or home directory, after resolving "." and ".." and symbolic links.
  static bool IsRemovableInstallDir(const std::string& installDir);
  // Whether a cover install may clean `installDir`: a removable directory owned by this
  // user that holds `launcherExe`, the launcher the installation record names. Otherwise
  // false with the reason in `why`.
  static bool MayRemoveOldInstall(const std::string& installDir, const std::string& launcherExe, std::string& why);
  // Ends the processes running from below the directory and removes an old installation's
  // files. Does nothing (false, logged) unless MayRemoveOldInstall allows it.
  static bool RemoveOldInstall(const std::string& installDir, const std::string& launcherExe);
  // "tg.id" in `directory`: UTF-8 byte-order mark and the tag, no line end. A symbolic link
  // planted at that name is not followed. False when it cannot be written.
  static bool WriteTagFile(const std::string& directory, const std::string& tag);

  // A downloaded file carries no execute permission: the installer gets the owner's
  // once its package has passed the check. A symbolic link is not followed.
  static bool MakeExecutable(const std::string& path);
  static std::vector<std::string> InstallerArguments(const std::string& installDir);
  static std::vector<std::string> LauncherArguments(int32_t gameId);
  // Starts the launcher with the game id in a session of its own and does not wait for
  // it; 0 or the errno. Only a launcher of this user in a folder of this user's own that
  // nobody else may write in is started (EPERM otherwise).
  static int StartLauncher(const std::string& launcher, int32_t gameId);
  // Starts the program from an argument vector and waits for it; 0 or the errno.
  static int RunAndWait(const std::string& application, const std::vector<std::string>& arguments);
  // Runs the installer silently into the directory, in a process group of its own, and
  // tells how it ended; past `timeoutMs` (tick clock; 0: no limit) the group is ended.
  static InstallerResult RunInstallerProcess(const std::string& installerPath, const std::string& installDir,
                                             uint32_t timeoutMs = 0);
  // Ends the process group of the installer that runs now, if any (the program is ending
  // on SIGTERM or SIGINT: nothing it started may outlive it).
  static void EndRunningInstaller();

  // The body of the installation thread.
  static void Run(const Job& job, const Hooks& hooks);
  // The installer run and everything after it (the package has passed its check).
  static void RunInstaller(const Job& job, const Hooks& hooks);
  // Waits for the animation, starts the launcher (when asked) and deletes the installer;
  // 0 or the launcher's errno.
  static int FinishAndLaunch(const Job& job, const Hooks& hooks);

  // The animation's next value (window timer 11), 900 being the end of the scale.
  static int32_t AnimationStep(int32_t progress, bool installDone);
  // The percentage shown for an animation value.
  static int32_t AnimationPercent(int32_t progress, bool localInstaller);
};
