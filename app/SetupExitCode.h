// The exit codes of lmxq-setup: 0 only for a finished installation (or a run handed to
// the installer already running), one code per failure class so that scripts and
// deployment tools can tell what went wrong. Listed in --help.
#pragma once

enum SetupExitCode : int {
  kExitSuccess = 0,
  kExitStartupFailed = 1,    // the skin could not be loaded
  kExitUsage = 2,            // bad settings, bad options, no display
  kExitDownloadFailed = 3,   // descriptor or package download failed after the retries
  kExitPackageDamaged = 4,   // the package failed its MD5 check
  kExitInstallerFailed = 5,  // the installer could not start, failed or was killed
  kExitNoInstallDir = 6,     // no usable install directory
  kExitLauncherFailed = 7,   // installed, but the launcher could not be started
  kExitCancelled = 8,        // the user quit before the installation finished
};
