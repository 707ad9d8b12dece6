// Proposing and checking the install directory: the normal proposal, the fallback, the
// hidden mode's choice, and the check whose text and colour the directory page shows.
// "Drives" are the first components of absolute paths; the candidate roots come from
// the `install_roots` setting and, in hidden mode, from the local mounts.
#pragma once

#include <QCoreApplication>
#include <cstdint>
#include <string>
#include <vector>

class CInstallDirChooser {
  Q_DECLARE_TR_FUNCTIONS(CInstallDirChooser)

 public:
  static constexpr uint64_t kRequiredSpace = 157286400;  // 150 MiB
  static constexpr const char* kDefaultSubPath = "岚禾网络/岚禾星桥";
  static constexpr const char* kFolderName = "岚禾星桥";
  static constexpr uint32_t kPassColor = 0xFF444343;
  static constexpr uint32_t kFailColor = 0xFFFF0000;

  enum class Outcome { kPassed, kInvalid, kNoSpace, kNoPermission };
  struct Check {
    Outcome outcome;
    std::string text;
    uint32_t color;
  };

  // The check of a typed or proposed directory, in order: usable path on an existing
  // drive, at least 150 MiB free, writable and (when it exists) a folder of this user's own.
  static Check Validate(const std::string& dir);

  // `current` when it is writable with more than 150 MiB free; otherwise the first root
  // (+ "岚禾网络/岚禾星桥") that is; "" when none is.
  static std::string Choose(const std::string& current, const std::vector<std::string>& roots);
  // The first root that exists, + "岚禾网络/岚禾星桥"; "" when none exists. Nothing else is tested.
  static std::string Default(const std::vector<std::string>& roots);
  // Hidden mode: "<parent of the program's directory>/岚禾星桥" when writable with more than
  // 150 MiB free; otherwise the first mount point (+ "岚禾网络/岚禾星桥") that is writable.
  // A candidate that exists must be a folder of this user's own (MayBecomeInstallDir).
  static std::string Silent(const std::string& moduleDir, const std::vector<std::string>& mountPoints);

  // Mount points of local block-device file systems in the order of a mounts table
  // (the text of /proc/self/mounts).
  static std::vector<std::string> LocalMountPoints(const std::string& mountsText);
  static std::vector<std::string> LocalMountPoints();

  // The folder does not exist yet, or is a real folder of this user that nobody else may
  // write in: a link, another user's folder or a shared one never holds the installation,
  // whose launcher this user will run.
  static bool MayBecomeInstallDir(const std::string& dir);

 private:
  static bool Usable(const std::string& dir);
  static std::string Below(const std::string& root, const std::string& sub);
};
