// The hidden run's failure line and the words for a failure pair.
#include "app/SetupFailureNotice.h"

#include <curl/curl.h>

#include <csignal>
#include <cstring>

#include "app/InstallSteps.h"
#include "app/SetupExitCode.h"
#include "app/Updater/Updater.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/log/UrlRedaction.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/TaskCodes.h"

namespace {

// Puts exit codes and error numbers into English and prints the result as the closing line of a
// failed run. Line takes the caller's reason, or the exit code's meaning from here when there is
// none, and Write sends it to a stream. The other methods build longer phrases of the kind that
// can be passed in as that reason. Nothing is stored between calls, so they can be used in any
// order.
std::string MeaningOf(int exitCode) {
  switch (exitCode) {
    case kExitStartupFailed:
      return "the skin could not be loaded";
    case kExitDownloadFailed:
      return "the download failed after the retries";
    case kExitPackageDamaged:
      return "the package is damaged";
    case kExitInstallerFailed:
      return "the installer could not start, failed or was killed";
    case kExitNoInstallDir:
      return "no usable install directory";
    case kExitLauncherFailed:
      return "installed, but the launcher did not start";
    case kExitCancelled:
      return "stopped before the installation finished";
    default:
      break;
  }
  // Follows the shell's convention of 128 plus the signal number: 137 gives 137 - 128 = 9 and
  // reads "ended by signal 9 (SIGKILL)".
  if (exitCode > 128) {
    // The name comes back without its "SIG" prefix, which the format adds, and is null for a
    // number that is no signal; "?" then stands in, because a null must not reach %s.
    const char* name = sigabbrev_np(exitCode - 128);
    return FormatA("ended by signal %d (SIG%s)", exitCode - 128, name ? name : "?");
  }
  return FormatA("failed with exit code %d", exitCode);
}

}  // namespace

std::string SetupFailureNotice::Line(int exitCode, const std::string& reason, const std::string& logFile) {
  // Credentials in URLs are removed before the text leaves the program. With exit code 3, no
  // reason and no log file, the finished line is "lmxq-setup: the download failed after the
  // retries; run with --verbose for the details".
  std::string line = "lmxq-setup: " + StripUrlCredentials(reason.empty() ? MeaningOf(exitCode) : reason);
  // One line, whatever a path or a server put into the reason.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += logFile.empty() ? "; run with --verbose for the details" : "; see " + logFile;
  return line;
}

void SetupFailureNotice::Write(int exitCode, const std::string& reason, const std::string& logFile, FILE* out) {
  std::fprintf(out, "%s\n", Line(exitCode, reason, logFile).c_str());
  // Flushed at once so that the line is out even if `out` is buffered and the process ends
  // abruptly.
  std::fflush(out);
}

std::string SetupFailureNotice::DescribeError(int32_t et, int32_t ec) {
  // et decides which numbering ec belongs to: errno, HTTP status, CURLcode or the program's own
  // codes. The same ec therefore means different things, and the two must be passed on together.
  switch (et) {
    case http::kSys:
      return std::strerror(ec);
    case http::kHttp:
      return FormatA("HTTP status %d", ec);
    case http::kCurl:
      return curl_easy_strerror(static_cast<CURLcode>(ec));
    case http::kUser:
      if (ec == Updater::kSignatureRejected) return "descriptor signature missing or invalid";
      if (ec == Updater::kBlockListRejected) return "the descriptor's block list was refused";
      if (ec == Updater::kDescriptorDamaged) return "the descriptor names no valid Md5";
      if (ec == kTaskCodeNoSource) return "no download source answered";
      if (ec == http::kIdleTimeOut) return "the server stopped sending";
      // The cause (errno, a link in the way) is in the log line before this one.
      if (ec == kTaskCodeCreateFileFailed) return "the data file could not be created or sized";
      if (ec == kTaskCodeFileKeepsChanging) return "the package changed on its servers again while it downloaded";
      if (ec == kTaskCodeBadBlocks) return "every download source sent damaged blocks";
      // A code of this group without words of its own leaves the switch and gets the general text
      // below, which keeps both numbers.
      break;
    default:
      break;
  }
  return FormatA("error type %d code %d", et, ec);
}

std::string SetupFailureNotice::InstallerFailure(const std::string& installer, const std::string& installDir, int kind,
                                                 int code) {
  using Result = CInstallSteps::InstallerResult;
  // The meaning of `code` depends on `kind`: an errno for kNotStarted and kNoTagFile, the exit
  // status for kExitStatus, the signal number for kSignal. The texts for kUnsafeDir and kTimedOut
  // do not use it.
  switch (kind) {
    case Result::kNotStarted:
      return "the installer " + installer + " could not be started: " + std::strerror(code);
    case Result::kExitStatus:
      return FormatA("the installer %s failed with exit status %d", installer.c_str(), code);
    // The braces are needed: without them the later case labels would jump past the initialisation
    // of `name`, which does not compile.
    case Result::kSignal: {
      const char* name = sigabbrev_np(code);
      return FormatA("the installer %s was killed by signal %d (SIG%s)", installer.c_str(), code, name ? name : "?");
    }
    case Result::kUnsafeDir:
      return "the install directory " + installDir +
             " is a link, another user's or writable by others; the installer " + installer + " was not run";
    case Result::kNoTagFile:
      return "the installer " + installer + " ran, but the tag file " + installDir + "/" + CInstallSteps::kTagFile +
             " could not be written: " + std::strerror(code);
    case Result::kTimedOut:
      return "the installer " + installer + " ran past its time limit and was ended";
    default:
      return FormatA("the installer %s failed (type %d code %d)", installer.c_str(), kind, code);
  }
}

std::string SetupFailureNotice::DamagedPackage(const std::string& package, int fault, const std::string& md5,
                                               const std::string& sha256) {
  // `fault` arrives as a plain int, and a value outside the enumeration gets the MD5 wording
  // through the shared default. Nothing here removes the file, although each text says
  // "(deleted)", so the caller has to see to that.
  switch (static_cast<CInstallSteps::PackageFault>(fault)) {
    case CInstallSteps::PackageFault::kSha256:
      return "the downloaded package " + package + " does not match the SHA-256 " + sha256 +
             " of its descriptor (deleted)";
    case CInstallSteps::PackageFault::kUnreadable:
      return "the downloaded package " + package + " cannot be read (deleted)";
    case CInstallSteps::PackageFault::kMd5:
    default:
      return "the downloaded package " + package + " does not match the MD5 " + md5 + " of its descriptor (deleted)";
  }
}

std::string SetupFailureNotice::DescriptorWithoutMd5(const std::string& md5) {
  // An empty value has its own wording, so the line never shows a bare pair of quotes; any other
  // value is quoted as the descriptor gave it.
  return md5.empty() ? std::string("the package descriptor names no MD5; nothing was downloaded")
                     : "the package descriptor names no valid MD5 (\"" + md5 + "\"); nothing was downloaded";
}
