// Paths, directories, moves with retries, install-directory checks.
#include "commonlib/util/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "commonlib/log/TraceLogger.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class TempTree : public ::testing::Test {
 protected:
  void TearDown() override {
    // Restore permissions a test may have taken away, so the tree can be removed.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Touch(const std::string& relative, const std::string& content = "x") {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative)) << content;
  }
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  testsupport::TempDir tmp_{"fs"};
  std::string root_ = tmp_.Path();
};

struct PathCase {
  const char* path;
  const char* normal;
  const char* parent;
  const char* name;
};

TEST(FileUtilsTest, PathSplitting) {
  const PathCase cases[] = {
      {"/opt//Games///Foo/", "/opt/Games/Foo", "/opt/Games", "Foo"},
      {"/x", "/x", "/", "x"},
      {"/", "/", "", ""},
      {"//", "/", "", ""},
      {"file.txt", "file.txt", "", "file.txt"},
      {"a/b", "a/b", "a", "b"},
      {"", "", "", ""},
      {"/home/u/游戏/", "/home/u/游戏", "/home/u", "游戏"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(NormalizePath(c.path), c.normal) << c.path;
    EXPECT_EQ(GetParentDir(c.path), c.parent) << c.path;
    EXPECT_EQ(GetFileName(c.path), c.name) << c.path;
  }
  EXPECT_EQ(SubstrFromLast("a.tar.gz", "."), ".gz");
  EXPECT_EQ(SubstrFromLast("x.lmdt.lmmt", ".lmdt"), ".lmdt.lmmt");
  EXPECT_EQ(SubstrFromLast("abc", "/"), "");
}

struct InstallPathCase {
  const char* path;
  bool valid;
};

TEST(FileUtilsTest, InstallPathValidity) {
  const InstallPathCase cases[] = {
      {"/home/u/Games", true},
      {"/", true},
      {"/opt/", true},
      {"/opt//x", true},
      {"Games", false},
      {"", false},
      {"./Games", false},
      {"/opt/Ga?mes", false},
      {"/opt/a*b", false},
      {"/opt/a:b", false},
      {"/opt/a\\b", false},
      {"/opt/a\"b", false},
      {"/opt/a<b", false},
      {"/opt/a>b", false},
      {"/opt/a|b", false},
      {"/opt/ok/bad?", false},
      {"/med:ia/x", true},  // the drive itself is not checked, only the components after it
      {"/opt/岚禾网络/岚禾星桥", true},
  };
  for (const InstallPathCase& c : cases) EXPECT_EQ(IsValidInstallPath(c.path), c.valid) << c.path;
}

TEST_F(TempTree, DrivesAndFreeSpace) {
  EXPECT_TRUE(DriveExists("/tmp/does/not/exist"));
  EXPECT_TRUE(DriveExists("/"));
  EXPECT_FALSE(DriveExists("/no-such-drive-lmxq/x"));
  EXPECT_FALSE(DriveExists("tmp/x"));
  EXPECT_FALSE(DriveExists(""));

  EXPECT_GT(GetFreeDiskSpace(root_), 0u);
  // The nearest existing ancestor answers for a directory still to be made.
  const uint64_t deep = GetFreeDiskSpace(Path("a/b/c"));
  EXPECT_GT(deep, 0u);
  EXPECT_EQ(GetFreeDiskSpace("/no-such-drive-lmxq/x"), 0u);
  EXPECT_EQ(GetFreeDiskSpace("relative/path"), 0u);
  EXPECT_EQ(GetFreeDiskSpace(""), 0u);

  SetFreeDiskSpaceQueryForTest([](const std::string& path) { return path == "/opt/x" ? 100u : 7u; });
  EXPECT_EQ(GetFreeDiskSpace("/opt/x"), 100u);
  EXPECT_EQ(GetFreeDiskSpace(root_), 7u);
  SetFreeDiskSpaceQueryForTest({});
  EXPECT_GT(GetFreeDiskSpace(root_), 7u);
}

TEST_F(TempTree, CreateDirAndFiles) {
  EXPECT_TRUE(CreateDir(Path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_TRUE(CreateDir(Path("a/b/c")));  // already there

  Touch("plain", "data");
  std::vector<std::string> lines;
  TraceLogger::Instance().SetObserver([&](const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(CreateDir(Path("plain/sub")));  // a file is in the way
  TraceLogger::Instance().SetObserver({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERRO]"), std::string::npos);
  EXPECT_NE(lines[0].find("CreateDir：" + Path("plain/sub") + " ret：20\r\n"), std::string::npos) << lines[0];

  EXPECT_TRUE(CreateBlankFile(Path("new/dir/file.bin")));
  EXPECT_EQ(GetFileSize(Path("new/dir/file.bin")), 0);
  EXPECT_TRUE(CreateBlankFile(Path("plain")));  // an existing file is emptied
  EXPECT_EQ(GetFileSize(Path("plain")), 0);
  EXPECT_FALSE(CreateBlankFile(Path("plain/x")));

  Touch("sized", std::string(1234, 'z'));
  EXPECT_EQ(GetFileSize(Path("sized")), 1234);
  EXPECT_EQ(GetFileSize(Path("missing")), -1);
  EXPECT_EQ(GetFileSize(Path("a")), 0);

  EXPECT_TRUE(DeleteFileIfExists(Path("missing")));
  EXPECT_TRUE(DeleteFileIfExists(Path("sized")));
  EXPECT_FALSE(fs::exists(Path("sized")));
  EXPECT_FALSE(DeleteFileIfExists(Path("a")));  // a directory stays
  fs::create_symlink(Path("gone"), Path("dangling"));
  EXPECT_TRUE(DeleteFileIfExists(Path("dangling")));
  EXPECT_FALSE(fs::is_symlink(Path("dangling")));

  EXPECT_TRUE(FileExists(Path("a")));
  EXPECT_TRUE(FileExists(Path("plain")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(TempTree, ModifiedTimeAndReadOnly) {
  Touch("f");
  const struct timespec times[2] = {{1501578307, 0}, {1501578307, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
  int64_t seconds = 0;
  EXPECT_TRUE(GetFileModifiedTime(Path("f"), seconds));
  EXPECT_EQ(seconds, 1501578307);
  EXPECT_FALSE(GetFileModifiedTime(Path("missing"), seconds));
  // A relative path is taken from the program's directory: the test program itself.
  const std::string self = fs::canonical("/proc/self/exe").filename().string();
  EXPECT_TRUE(GetFileModifiedTime(self, seconds));

  ::chmod(Path("f").c_str(), 0444);
  EXPECT_TRUE(ClearReadOnly(Path("f")));
  struct stat st {};
  ASSERT_EQ(::stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(ClearReadOnly(Path("missing")));
}

TEST_F(TempTree, MoveWithRetries) {
  std::vector<unsigned> sleeps;
  SetMoveRetrySleepForTest([&](unsigned ms) { sleeps.push_back(ms); });

  Touch("from", "payload");
  EXPECT_TRUE(MoveFileWithRetry(Path("from"), Path("to"), 3));
  EXPECT_TRUE(sleeps.empty());
  Touch("from", "newer");
  EXPECT_TRUE(MoveFileWithRetry(Path("from"), Path("to"), 0));  // replaces the target
  std::ifstream in(Path("to"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "newer");
  EXPECT_FALSE(fs::exists(Path("from")));

  EXPECT_FALSE(MoveFileWithRetry(Path("missing"), Path("to"), 3));
  EXPECT_TRUE(sleeps.empty());

  // A directory cannot replace a file: every attempt fails.
  fs::create_directories(Path("dir"));
  EXPECT_FALSE(MoveFileWithRetry(Path("dir"), Path("to"), 0));
  EXPECT_TRUE(sleeps.empty());  // retries 0: one attempt, never a sleep
  EXPECT_FALSE(MoveFileWithRetry(Path("dir"), Path("to"), 3));
  EXPECT_EQ(sleeps, (std::vector<unsigned>{1, 101, 201, 301}));
  SetMoveRetrySleepForTest({});
}

TEST_F(TempTree, WriteTestLeavesNothingBehind) {
  EXPECT_TRUE(CanWriteInDirectory(root_));
  EXPECT_TRUE(Entries(root_).empty());
  // Two missing levels: the nearest existing ancestor is tested and stays empty.
  EXPECT_TRUE(CanWriteInDirectory(Path("x/y")));
  EXPECT_TRUE(Entries(root_).empty());
  EXPECT_FALSE(CanWriteInDirectory(""));

  fs::create_directories(Path("ro"));
  ::chmod(Path("ro").c_str(), 0555);
  if (::geteuid() != 0) {
    EXPECT_FALSE(CanWriteInDirectory(Path("ro/sub")));
  }

  // A planted link with the probe's name is neither followed nor removed.
  Touch("victim", "keep");
  fs::create_directories(Path("shared"));
  const long now = long(std::time(nullptr));
  for (long t = now; t < now + 20; ++t) {
    fs::create_symlink(Path("victim"), Path("shared/xqtest_" + std::to_string(t) + ".lmxq"));
  }
  EXPECT_FALSE(CanWriteInDirectory(Path("shared")));
  std::ifstream victim(Path("victim"));
  std::string content;
  victim >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(TempTree, DeleteDirectoryRemovesTree) {
  Touch("tree/a/b/c.txt");
  Touch("tree/top.txt");
  fs::create_directories(Path("tree/empty"));
  ::chmod(Path("tree/a/b").c_str(), 0555);                    // write-protected directory
  ASSERT_EQ(::mkfifo(Path("tree/a/fifo").c_str(), 0600), 0);  // must be unlinked, not opened
  EXPECT_TRUE(DeleteDirectory(Path("tree/")));
  EXPECT_FALSE(fs::exists(Path("tree")));
  EXPECT_TRUE(DeleteDirectory(Path("tree")));  // already gone
}

TEST_F(TempTree, DeleteDirectoryNeverFollowsLinksOutOfTheTree) {
  Touch("outside/precious.txt", "keep");
  Touch("outside/sub/deep.txt", "keep");
  Touch("tree/own.txt");
  fs::create_directories(Path("tree/nested"));
  fs::create_directory_symlink(Path("outside"), Path("tree/link-to-dir"));
  fs::create_directory_symlink(Path("outside"), Path("tree/nested/link2"));
  fs::create_symlink(Path("outside/precious.txt"), Path("tree/link-to-file"));

  EXPECT_TRUE(DeleteDirectory(Path("tree")));
  EXPECT_FALSE(fs::exists(Path("tree")));
  EXPECT_TRUE(fs::exists(Path("outside/precious.txt")));
  EXPECT_TRUE(fs::exists(Path("outside/sub/deep.txt")));

  // The directory given is itself a link: the link goes, its target stays.
  fs::create_directory_symlink(Path("outside"), Path("alias"));
  EXPECT_TRUE(DeleteDirectory(Path("alias") + "/"));
  EXPECT_FALSE(fs::is_symlink(Path("alias")));
  EXPECT_TRUE(fs::exists(Path("outside/sub/deep.txt")));
}

TEST_F(TempTree, DeleteDirectoryRefusesEmptyAndRoot) {
  Touch("cwd/keep.txt");
  const fs::path saved = fs::current_path();
  fs::current_path(Path("cwd"));
  EXPECT_FALSE(DeleteDirectory(""));
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(Path("cwd/keep.txt")));
  for (const char* root : {"/", "//", "/./", "/tmp/..", "/tmp/../"}) {
    EXPECT_TRUE(DeleteDirectory(root)) << root;
  }
  EXPECT_TRUE(fs::exists("/tmp"));
  EXPECT_TRUE(fs::exists(root_));
}

}  // namespace
