// What a hidden run tells whoever started it when it fails: one line on standard error
// that says what failed and where the log with the whole story is. A run with a window
// tells the user in its boxes instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class SetupFailureNotice {
 public:
  // "lmxq-setup: <reason>; see <logFile>". An empty reason falls back to the exit
  // code's meaning; without a log file the line points at --verbose.
  static std::string Line(int exitCode, const std::string& reason, const std::string& logFile);
  // Writes Line() to `out` (standard error) as one line.
  static void Write(int exitCode, const std::string& reason, const std::string& logFile, FILE* out = stderr);
  // A failure pair (et, ec) of the HTTP layer or the engine, in words.
  static std::string DescribeError(int32_t et, int32_t ec);
  // How the installer run ended (a CInstallSteps::InstallerResult kind and its code).
  static std::string InstallerFailure(const std::string& installer, const std::string& installDir, int kind, int code);
  // Why the package was refused before the installer ran (a CInstallSteps::PackageFault).
  static std::string DamagedPackage(const std::string& package, int fault, const std::string& md5,
                                    const std::string& sha256);
  // A descriptor that names no usable MD5: nothing was downloaded.
  static std::string DescriptorWithoutMd5(const std::string& md5);
};
