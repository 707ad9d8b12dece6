// Install-directory proposals and check.
#include "app/InstallDirChooser.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"

namespace {

// Mount tables escape blanks, tabs, newlines and backslashes as octal "\ooo".
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The bound guarantees three characters after the backslash; a shorter tail is copied as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        // For "a\040b" the digits "040" give 32, a blank; i then skips them and the loop goes on
        // at "b".
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

// The first failing test decides the outcome, so a full disk is reported as kNoSpace even when the
// directory is not writable either.
CInstallDirChooser::Check CInstallDirChooser::Validate(const std::string& dir) {
  if (!IsValidInstallPath(dir) || !DriveExists(dir)) {
    return {Outcome::kInvalid, tr("安装目录无效，请选择正确的目录").toStdString(), kFailColor};
  }
  const uint64_t freeSpace = GetFreeDiskSpace(dir);
  // Exactly kRequiredSpace passes here, while Usable asks for more than that.
  if (freeSpace < kRequiredSpace) {
    return {Outcome::kNoSpace, tr("该磁盘剩余空间不足，请选择其他目录安装").toStdString(), kFailColor};
  }
  // Being able to write is not enough: a folder that others may write in as well is refused too.
  if (!CanWriteInDirectory(dir) || !MayBecomeInstallDir(dir)) {
    return {Outcome::kNoPermission, tr("该目录权限不足，请选择其他目录安装").toStdString(), kFailColor};
  }
  // The translated text serves as the format string, so a translation must keep both %s, required
  // space first.
  std::string text = FormatW(tr("所需磁盘空间：%s          可用磁盘空间：%s").toStdString().c_str(),
                             FormatSize(kRequiredSpace, false).c_str(), FormatSize(freeSpace, false).c_str());
  return {Outcome::kPassed, text, kPassColor};
}

bool CInstallDirChooser::MayBecomeInstallDir(const std::string& dir) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing and goes on to the
  // ownership test. Errors other than ENOENT, such as a parent that may not be searched, refuse
  // the directory.
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;  // created by us when it is used
  return IsOwnDirectory(dir);
}

bool CInstallDirChooser::Usable(const std::string& dir) {
  return MayBecomeInstallDir(dir) && CanWriteInDirectory(dir) && GetFreeDiskSpace(dir) > kRequiredSpace;
}

std::string CInstallDirChooser::Below(const std::string& root, const std::string& sub) {
  if (root.empty()) return {};
  // Keeps the root "/" from producing a path that starts with "//".
  return root.back() == '/' ? root + sub : root + "/" + sub;
}

std::string CInstallDirChooser::Choose(const std::string& current, const std::vector<std::string>& roots) {
  if (!current.empty() && Usable(current)) return current;
  for (const std::string& root : roots) {
    std::string candidate = Below(root, kDefaultSubPath);
    if (!candidate.empty() && Usable(candidate)) return candidate;
  }
  return {};
}

std::string CInstallDirChooser::Default(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (!root.empty() && FileExists(root)) return Below(root, kDefaultSubPath);
  }
  return {};
}

std::string CInstallDirChooser::Silent(const std::string& moduleDir, const std::vector<std::string>& mountPoints) {
  const std::string parent = GetParentDir(moduleDir);
  if (!parent.empty()) {
    std::string candidate = Below(parent, kFolderName);
    if (Usable(candidate)) return candidate;
  }
  for (const std::string& mount : mountPoints) {
    std::string candidate = Below(mount, kDefaultSubPath);
    // Free space is not tested in this loop, unlike in Usable, so the result can still get
    // kNoSpace from Validate.
    if (MayBecomeInstallDir(candidate) && CanWriteInDirectory(candidate)) return candidate;
  }
  return {};
}

std::vector<std::string> CInstallDirChooser::LocalMountPoints(const std::string& mountsText) {
  std::vector<std::string> points;
  std::istringstream lines(mountsText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    // Only the first two fields matter: "/dev/sda1 /home ext4 rw 0 0" gives "/home", while a
    // "tmpfs /tmp" line is dropped by the device test.
    if (!(fields >> device >> mountPoint)) continue;
    // Fixed local disks only: a block device, and not a loop-mounted image.
    if (device.rfind("/dev/", 0) != 0 || device.rfind("/dev/loop", 0) == 0) continue;
    // Unescaping has to come after the split at blanks; done earlier, "/media/My\040Disk" would
    // break into two fields.
    points.push_back(UnescapeMountField(mountPoint));
  }
  return points;
}

std::vector<std::string> CInstallDirChooser::LocalMountPoints() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  // If the table cannot be opened, the text stays empty and so does the list.
  text << in.rdbuf();
  return LocalMountPoints(text.str());
}
