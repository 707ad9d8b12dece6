/*
 * Checks how an install folder is validated, chosen, defaulted and picked silently, using real
 * tmpfs disks sized around the 150 MiB requirement. The suite mounts them once and its tests share
 * them, so a test that creates folders must remove them again: the table test expects the big disk
 * to be empty. Where the disks cannot be mounted, the tests that use them skip. The mount list
 * parser works on plain text and runs without them.
 */
#include "app/InstallDirChooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/app/UiTestSupport.h"

namespace {

using Outcome = CInstallDirChooser::Outcome;

class InstallDir : public ::testing::Test {
 protected:
  // Mounts 100, 150 and 200 MiB disks plus a read-only one of 200. Without a private mount
  // namespace it returns early and leaves the tree null, which SetUp takes as the sign to skip.
  static void SetUpTestSuite() {
    if (!uitest::PrivateMounts()) return;
    tree_ = new uitest::DiskTree();
    small_ = tree_->Disk("small", 100);
    exact_ = tree_->Disk("exact", 150);
    big_ = tree_->Disk("big", 200);
    readOnly_ = tree_->Disk("readonly", 200, true);
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  // An empty path means that disk is not available. Skipping here also keeps the test body from
  // running with empty roots.
  void SetUp() override {
    if (!tree_ || small_.empty() || exact_.empty() || big_.empty() || readOnly_.empty()) {
      GTEST_SKIP() << "needs root to mount small tmpfs disks in a private mount namespace";
    }
  }

  // Static because the suite-level setup has no fixture object, and each test runs in a new one.
  static inline uitest::DiskTree* tree_ = nullptr;
  static inline std::string small_, exact_, big_, readOnly_;
};

}  // namespace

TEST_F(InstallDir, CheckTable) {
  struct Case {
    std::string dir;
    Outcome outcome;
    std::string text;
  };
  const std::string invalid = "安装目录无效，请选择正确的目录";
  const std::string space = "该磁盘剩余空间不足，请选择其他目录安装";
  const std::string permission = "该目录权限不足，请选择其他目录安装";
  // Each row isolates one reason. The read-only disk has 200 MiB, so space cannot be what fails
  // there, and the 150 MiB disk fixes the limit as inclusive. The folders under the passing disks
  // do not exist yet, which is no obstacle.
  const std::vector<Case> cases = {
      {"", Outcome::kInvalid, invalid},
      {"Games/岚禾星桥", Outcome::kInvalid, invalid},                 // no drive
      {"/no-such-drive-lmxq/岚禾星桥", Outcome::kInvalid, invalid},   // drive missing
      {big_ + "/what?/岚禾星桥", Outcome::kInvalid, invalid},         // forbidden character
      {big_ + "/a|b", Outcome::kInvalid, invalid},                    // forbidden character
      {small_ + "/岚禾网络/岚禾星桥", Outcome::kNoSpace, space},      // 100 MiB free
      {readOnly_ + "/岚禾星桥", Outcome::kNoPermission, permission},  // room, but refuses writes
      {exact_ + "/岚禾星桥", Outcome::kPassed,                        // exactly 150 MiB passes
       "所需磁盘空间：150.00MB          可用磁盘空间：150.00MB"},
      {big_ + "/x/y/岚禾星桥", Outcome::kPassed, "所需磁盘空间：150.00MB          可用磁盘空间：200.00MB"},
  };
  for (const Case& c : cases) {
    CInstallDirChooser::Check check = CInstallDirChooser::Validate(c.dir);
    EXPECT_EQ(check.outcome, c.outcome) << c.dir;
    EXPECT_EQ(check.text, c.text) << c.dir;
    // One colour marks a pass, and a second is shared by all three kinds of failure.
    EXPECT_EQ(check.color, c.outcome == Outcome::kPassed ? 0xFF444343u : 0xFFFF0000u) << c.dir;
  }
  // the check leaves nothing behind in the tested directory
  EXPECT_TRUE(std::filesystem::is_empty(big_));
}

// The wanted folder wins if it passes. Otherwise the roots are tried in order, and the first that
// is writable with more than 150 MiB free gets the standard subfolder.
TEST_F(InstallDir, ChooseNeedsMoreThan150MiBAndWriteAccess) {
  const std::string sub = "/岚禾网络/岚禾星桥";
  EXPECT_EQ(CInstallDirChooser::Choose(big_ + "/mine", {small_}), big_ + "/mine");
  // exactly 150 MiB passes the check but is not proposed
  EXPECT_EQ(CInstallDirChooser::Choose(exact_ + "/mine", {readOnly_, "/no-such-drive-lmxq", small_, exact_, big_}),
            big_ + sub);
  // No root qualifies: one refuses writes, one has 100 MiB and one exactly 150. The result is then
  // empty.
  EXPECT_EQ(CInstallDirChooser::Choose("", {readOnly_, small_, exact_}), "");
  // A trailing slash on the root must not be doubled in the result.
  EXPECT_EQ(CInstallDirChooser::Choose("", {big_ + "/"}), big_ + sub);
}

// Existence is the sole test here, so the read-only disk is returned although nothing could be
// installed on it.
TEST_F(InstallDir, DefaultTakesTheFirstExistingRootWithoutFurtherTests) {
  EXPECT_EQ(CInstallDirChooser::Default({"/no-such-drive-lmxq", readOnly_, big_}), readOnly_ + "/岚禾网络/岚禾星桥");
  EXPECT_EQ(CInstallDirChooser::Default({"/no-such-drive-lmxq"}), "");
  EXPECT_EQ(CInstallDirChooser::Default({}), "");
}

TEST_F(InstallDir, SilentPrefersTheProgramsParentThenWritableMounts) {
  // the program in <big>/Downloads/setup proposes <big>/Downloads/岚禾星桥 first
  EXPECT_EQ(CInstallDirChooser::Silent(big_ + "/Downloads/setup", {small_}), big_ + "/Downloads/岚禾星桥");
  // no room beside the program: the first writable mount, without a space test
  EXPECT_EQ(CInstallDirChooser::Silent(small_ + "/Downloads/setup", {readOnly_, small_, big_}),
            small_ + "/岚禾网络/岚禾星桥");
  // Exactly 150 MiB is too little for the place beside the program, and the only mount offered
  // refuses writes, so nothing is left to propose.
  EXPECT_EQ(CInstallDirChooser::Silent(exact_ + "/setup", {readOnly_}), "");
}

// A folder that exists must be this user's own: a link, a folder others may write in or
// another user's folder is never proposed, and fails the check when typed.
TEST_F(InstallDir, SilentAndTheCheckSkipFoldersThatAreNotItsOwn) {
  enum Plant { kOpen, kLink, kForeign };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"others may write in it", kOpen}, {"a link", kLink}, {"another user's", kForeign}};
  // The link case points at this folder, which is acceptable in itself, so being a link is the
  // only ground for refusal.
  const std::string mine = big_ + "/mine";
  std::filesystem::create_directories(mine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = big_ + "/p" + std::to_string(static_cast<int>(c.plant));
    const std::string folder = parent + "/" + CInstallDirChooser::kFolderName;
    std::filesystem::create_directories(parent);
    if (c.plant == kLink) {
      std::filesystem::create_directory_symlink(mine, folder);
    } else {
      std::filesystem::create_directory(folder);
    }
    // Set explicitly, because the mode given at creation is reduced by the umask.
    if (c.plant == kOpen) ::chmod(folder.c_str(), 0777);
    if (c.plant == kForeign) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    // The folder beside the program is passed over and the mount root is used instead, so a bad
    // folder does not end the search.
    EXPECT_EQ(CInstallDirChooser::Silent(parent + "/setup", {big_}), big_ + "/岚禾网络/岚禾星桥");
    EXPECT_EQ(CInstallDirChooser::Validate(folder).outcome, Outcome::kNoPermission);
    // With no roots to fall back on, an empty result shows that the typed folder itself was
    // refused.
    EXPECT_EQ(CInstallDirChooser::Choose(folder, {}), "");
    std::filesystem::remove_all(parent);
  }
  // The counter-check: an ordinary folder of this user on the same disk passes, so the refusals
  // above come from what was planted.
  EXPECT_EQ(CInstallDirChooser::Validate(mine).outcome, Outcome::kPassed);
  std::filesystem::remove_all(mine);
}

// Keeps the /dev sources in listed order, except the loop device; proc, tmpfs and the malformed
// line are dropped. Mount tables write a space as octal 040, which must be decoded to get a usable
// path.
TEST(InstallDirMounts, LocalBlockDeviceMountsInListedOrder) {
  const std::string mounts =
      "/dev/vda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw,nosuid 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "/dev/sdb1 /media/my\\040disk ext4 rw 0 0\n"
      "/dev/mapper/data /data xfs rw 0 0\n"
      "garbage\n";
  EXPECT_EQ(CInstallDirChooser::LocalMountPoints(mounts), (std::vector<std::string>{"/", "/media/my disk", "/data"}));
}
