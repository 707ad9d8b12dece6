// Installation and launch steps against real files and real child processes.
#include "app/InstallSteps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commonlib/base/TickCount.h"
#include "commonlib/platform/Process.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Creates the missing parent directories first, because an output stream cannot, then writes a
// shell script and sets mode 0755 so that it can be executed directly by its path. The path is
// returned so that a call can be nested in another call's arguments.
std::string WriteExecutable(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Linux refuses to execute a file that is still open for writing (ETXTBSY).
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Waits (bounded) until `path` has content; the launcher runs detached.
std::string WaitForFile(const std::string& path) {
  // 500 polls of 10 ms bound the wait at about 5 seconds. Content counts as complete only when it
  // ends in a newline, so a file caught half written is read again. After the limit the caller
  // gets whatever is there, possibly an empty string, and has to check it.
  for (int i = 0; i < 500; ++i) {
    std::string content = ReadFile(path);
    if (!content.empty() && content.back() == '\n') return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadFile(path);
}

// An installer that records its arguments beside itself and lays out a launcher that
// records its own arguments and session id in the install directory.
std::string WriteFakeInstaller(const std::string& path) {
  // Printing one argument per line lets a test compare them exactly, spaces and quotes included.
  // The loop strips the option name, so /unpack=/a/b gives dir=/a/b. The inner 'EOS' is quoted, so
  // $0, $@ and $$ stay as text until the launcher itself runs. The launcher fills a .tmp file and
  // renames it, so WaitForFile cannot return the arguments without the sid line. Field 6 of
  // /proc/<pid>/stat is the session id.
  return WriteExecutable(path, R"(printf '%s\n' "$@" > "$(dirname "$0")/installer-args.txt"
for a in "$@"; do case "$a" in /unpack=*) dir="${a#/unpack=}";; esac; done
mkdir -p "$dir"
cat > "$dir/LumioLauncher.exe" <<'EOS'
#!/bin/sh
out="$(dirname "$0")/launcher-args.txt"
printf '%s\n' "$@" > "$out.tmp"
awk '{print "sid=" $6}' /proc/$$/stat >> "$out.tmp"
mv "$out.tmp" "$out"
EOS
chmod +x "$dir/LumioLauncher.exe")");
}

// Each refused directory is tried twice, by the check alone and through the removal, so the
// removal cannot skip the check unnoticed.
TEST(InstallStepsTest, CoverInstallRefusesUnsafeDirectories) {
  TempDir temp("cover");
  // Several rows spell the root in other ways: "//", "/tmp/.." and "/." all lead to "/", which a
  // plain comparison with "/" would miss. A trailing slash does not spoil an acceptable directory,
  // while a missing one is refused.
  const struct {
    std::string dir;
    bool removable;
  } cases[] = {
      {"", false},
      {"relative/dir", false},
      {"/", false},
      {"//", false},
      {"/tmp/..", false},
      {"/.", false},
      {temp.Path(), true},
      {temp.Path() + "/missing", false},
      {temp.Path() + "/", true},
      // The system's directories and the shared ones, whatever launcher they hold.
      {"/usr/bin", false},
      {"/usr", false},
      {"/usr/local/games", false},
      {"/etc", false},
      {"/bin", false},
      {"/opt", false},
      {"/home", false},
      {"/var", false},
      {"/tmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CInstallSteps::IsRemovableInstallDir(c.dir), c.removable) << c.dir;
    // Only refused directories go on to the removal; the temporary directory is still needed below
    // to hold the links.
    if (!c.removable) {
      EXPECT_FALSE(CInstallSteps::RemoveOldInstall(c.dir, c.dir + "/LumioLauncher.exe")) << c.dir;
    }
  }
  // An installation record naming /usr/bin/env would make /usr/bin the old installation.
  EXPECT_FALSE(CInstallSteps::RemoveOldInstall("/usr/bin", "/usr/bin/env"));
  // The refusal alone is not enough: a file in the named directory must also still be there.
  EXPECT_TRUE(std::filesystem::exists("/usr/bin/env"));
  // The home directory itself, also when reached through a link.
  const char* home = std::getenv("HOME");
  // HOME may be unset, empty or name no directory where the tests run; this part is then left out
  // instead of failing.
  if (home != nullptr && *home != '\0' && std::filesystem::is_directory(home)) {
    EXPECT_FALSE(CInstallSteps::IsRemovableInstallDir(home)) << home;
    // The link's own path is an ordinary one inside the temporary directory, so a check on the
    // text of the path alone would let it through.
    const std::string homeLink = temp.File("home");
    ASSERT_EQ(::symlink(home, homeLink.c_str()), 0);
    EXPECT_FALSE(CInstallSteps::IsRemovableInstallDir(homeLink));
  }
  // A link to the root resolves to the root and is refused as well.
  const std::string rootLink = temp.File("root");
  ASSERT_EQ(::symlink("/", rootLink.c_str()), 0);
  EXPECT_FALSE(CInstallSteps::IsRemovableInstallDir(rootLink));
  // The launcher path goes through the link too, so directory and launcher agree with each other
  // and the refusal has to come from where the link leads.
  EXPECT_FALSE(CInstallSteps::RemoveOldInstall(rootLink, rootLink + "/LumioLauncher.exe"));
}

// A cover install cleans only the directory that holds the launcher the installation
// record names and that belongs to this user; anything else is left as it is.
TEST(InstallStepsTest, CoverInstallLeavesForeignDirectoriesAlone) {
  // These files are planted in the install directory for every row. All must vanish in the one
  // removable row and all must stay in the others, so a removal that stops halfway fails either
  // way.
  const char* kCanaries[] = {"LumioLauncher.exe", "preference.ini", "tg.id", "bin/canary.so", "patch/canary.dat"};
  // Each refused row differs from the last, accepted one in a single respect: where the recorded
  // launcher is, whether one is recorded, whether it exists, or who owns the directory.
  const struct {
    const char* name;
    const char* launcher;  // relative to the temporary directory; "" none
    bool foreignOwner;
    bool removed;
  } cases[] = {
      {"launcher recorded elsewhere", "elsewhere/LumioLauncher.exe", false, false},
      {"no launcher recorded", "", false, false},
      {"recorded launcher missing", "install/gone.exe", false, false},
      {"another user's directory", "install/LumioLauncher.exe", true, false},
      {"the recorded installation", "install/LumioLauncher.exe", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp("cover");
    for (const char* name : kCanaries) temp.Write(std::string("install/") + name, "canary");
    temp.Write("elsewhere/LumioLauncher.exe", "x");
    const std::string dir = temp.File("install");
    if (c.foreignOwner) {
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
      // Only the directory changes hands, not the files in it, so its own ownership has to be
      // enough for the refusal.
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    // An empty entry must stay an empty string. Joined to the temporary directory it would name a
    // path, and the row would no longer stand for a record without a launcher.
    const std::string launcher = *c.launcher ? temp.File(c.launcher) : "";
    std::string why;
    // The question is asked before the removal, while the directory is still whole. The reason
    // must be empty exactly when removal is allowed, so a refusal comes with an explanation.
    EXPECT_EQ(CInstallSteps::MayRemoveOldInstall(dir, launcher, why), c.removed) << why;
    EXPECT_EQ(why.empty(), c.removed) << why;
    EXPECT_EQ(CInstallSteps::RemoveOldInstall(dir, launcher), c.removed);
    for (const char* name : kCanaries) {
      EXPECT_EQ(std::filesystem::exists(dir + "/" + name), !c.removed) << name;
    }
  }
}

// Links are planted in three positions: nested in a folder that is removed, in place of such a
// folder, and in place of a file that is removed. Each time the link itself must go and what it
// points to must stay.
TEST(InstallStepsTest, CoverInstallRemovesOldFilesButNeverFollowsLinksOut) {
  TempDir temp("cover");
  const std::string dir = temp.Path() + "/install";
  const std::string outside = temp.Path() + "/outside";
  for (const char* name :
       {"LumioLauncher.exe", "ywupdate.ini", "uninst.exe", "Launcher.ini", "tg.id", "preference.ini",
        "GameSettings.ini", "bin/a.so", "bin/deep/b.so", "patch/p.dat", "keep.txt", "games/save.dat"}) {
    temp.Write(std::string("install/") + name, "x");
  }
  temp.Write("outside/precious.txt", "keep me");
  temp.Write("outside/file.ini", "keep me too");
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/bin/escape").c_str()), 0);
  // symlink() fails when the name is already taken, so the real folder, and further down the real
  // file, is removed before its link is made.
  std::filesystem::remove_all(dir + "/patch");
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/patch").c_str()), 0);  // patch -> outside
  std::filesystem::remove(dir + "/Launcher.ini");
  ASSERT_EQ(::symlink((outside + "/file.ini").c_str(), (dir + "/Launcher.ini").c_str()), 0);

  EXPECT_TRUE(CInstallSteps::RemoveOldInstall(dir, dir + "/LumioLauncher.exe"));

  for (const char* gone : {"LumioLauncher.exe", "ywupdate.ini", "uninst.exe", "Launcher.ini", "tg.id", "preference.ini",
                           "GameSettings.ini", "bin", "patch"}) {
    // symlink_status looks at the name itself. Following the link instead would make a leftover
    // link with a missing target look as if it had been removed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + gone))) << gone;
  }
  // keep.txt and games/ are not among the names the removal takes, so they survive, and the
  // install directory with them.
  EXPECT_EQ(ReadFile(dir + "/keep.txt"), "x");
  EXPECT_EQ(ReadFile(dir + "/games/save.dat"), "x");
  EXPECT_EQ(ReadFile(outside + "/precious.txt"), "keep me");
  EXPECT_EQ(ReadFile(outside + "/file.ini"), "keep me too");
}

// Runs one process inside the install directory and one in a sibling whose name merely begins with
// the same characters. A prefix comparison without the closing slash would end both.
TEST(InstallStepsTest, CoverInstallEndsOnlyProcessesInsideTheDirectory) {
  TempDir temp("cover");
  const std::string dir = temp.Path() + "/岚禾星桥";
  const std::string sibling = temp.Path() + "/岚禾星桥2";
  // The shell runs the trap once its current foreground command has ended, so the loop leaves
  // within about 0.05 s of SIGTERM.
  const std::string loop = "trap 'exit 0' TERM; while :; do sleep 0.05; done";
  ProcessInfo inside, beside;
  ASSERT_EQ(RunProgram(WriteExecutable(dir + "/bin/LumioLauncher.exe", loop), {}, &inside), 0);
  ASSERT_EQ(RunProgram(WriteExecutable(sibling + "/LumioLauncher.exe", loop), {}, &beside), 0);
  // Starting a process does not make it findable by path at once, so this polls for up to 2
  // seconds. The sibling was started last and is the one waited for.
  for (int i = 0; i < 200 && FindProcessByPath(sibling + "/") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(FindProcessByPath(dir + "/"), 0);
  // The running script is in bin/, but the record given to the removal names a launcher at the top
  // of the directory. It has to exist, since a recorded launcher that is missing makes the removal
  // refuse.
  WriteExecutable(dir + "/LumioLauncher.exe", "exit 0");

  EXPECT_TRUE(CInstallSteps::RemoveOldInstall(dir, dir + "/LumioLauncher.exe"));
  EXPECT_TRUE(WaitForProcess(inside.processId, 2000));
  EXPECT_FALSE(WaitForProcess(beside.processId, 100));  // "…/岚禾星桥2" is not inside "…/岚禾星桥"
  EXPECT_TRUE(std::filesystem::exists(sibling + "/LumioLauncher.exe"));
  // The sibling loops without end, so the test has to stop it; the result also confirms that it
  // was still running.
  EXPECT_TRUE(TerminateProcessById(beside.processId));
}

// Calls the check three times on one path. A match keeps the package, a mismatch deletes it with
// its three download files, and after that even the right digest fails because there is nothing
// left to read.
TEST(InstallStepsTest, DamagedPackageIsDeletedWithItsDownloadFiles) {
  TempDir temp("md5");
  const std::string package = temp.Write("lminstaller.exe", "package bytes");
  std::string md5;
  ASSERT_TRUE(MD5::OfFile(package, md5));
  std::string upper = md5;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(CInstallSteps::VerifyPackage(package, upper));  // letter case ignored
  EXPECT_TRUE(std::filesystem::exists(package));

  for (const char* extra : {".lmdt", ".lmdt.lmmt", ".lmdt.lmmt.mbk"})
    temp.Write(std::string("lminstaller.exe") + extra, "x");
  temp.Write("other.txt", "x");
  EXPECT_FALSE(CInstallSteps::VerifyPackage(package, "00000000000000000000000000000000"));
  // The empty suffix stands for the package itself.
  for (const char* gone : {"", ".lmdt", ".lmdt.lmmt", ".lmdt.lmmt.mbk"}) {
    EXPECT_FALSE(std::filesystem::exists(package + gone)) << gone;
  }
  // Deletion goes by the package's own name and suffixes, so an unrelated file in the same
  // directory stays.
  EXPECT_TRUE(std::filesystem::exists(temp.File("other.txt")));
  EXPECT_FALSE(CInstallSteps::VerifyPackage(package, md5));  // unreadable now
}

// The descriptor's SHA-256 is checked with its MD5, from the same read: a package that
// matches one and not the other is damaged, deleted, and said to fail the one it failed.
TEST(InstallStepsTest, APackageIsCheckedAgainstTheDescriptorsSha256Too) {
  const std::string bytes = "package bytes";
  const std::string md5 = testsupport::Md5Of(bytes);
  const std::string sha256 = testsupport::Sha256Of(bytes);
  const std::string zeros(64, '0');
  // The upper case row leaves both digests empty as a marker, and the loop fills them in. In the
  // row without a SHA-256 the empty string is passed on as it is, and the MD5 alone decides.
  const struct {
    const char* name;
    std::string md5;
    std::string sha256;
    bool passes;
    CInstallSteps::PackageFault fault;
  } cases[] = {
      {"both match", md5, sha256, true, {}},
      {"both match, upper case", "", "", true, {}},
      {"no SHA-256 named", md5, "", true, {}},
      {"SHA-256 of zeros", md5, zeros, false, CInstallSteps::PackageFault::kSha256},
      {"MD5 wrong", std::string(32, '0'), sha256, false, CInstallSteps::PackageFault::kMd5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp("sha");
    const std::string package = temp.Write("lminstaller.exe", bytes);
    temp.Write("lminstaller.exe.lmdt.lmmt", "x");
    std::string expectedMd5 = c.md5, expectedSha256 = c.sha256;
    // The test is on the MD5, not the SHA-256, because only the upper case row has an empty MD5.
    // Testing the SHA-256 would also fill in the row that is meant to go without one.
    if (expectedMd5.empty()) {
      for (char ch : md5) expectedMd5 += char(std::toupper(static_cast<unsigned char>(ch)));
      for (char ch : sha256) expectedSha256 += char(std::toupper(static_cast<unsigned char>(ch)));
    }
    // Starts at a value that no failing row expects, so a failed check that forgets to set the
    // fault is noticed.
    CInstallSteps::PackageFault fault = CInstallSteps::PackageFault::kUnreadable;
    EXPECT_EQ(CInstallSteps::VerifyPackage(package, expectedMd5, expectedSha256, &fault), c.passes);
    EXPECT_EQ(std::filesystem::exists(package), c.passes);
    EXPECT_EQ(std::filesystem::exists(package + ".lmdt.lmmt"), c.passes);
    // For a row that passes, the fault column is only a placeholder and is not compared.
    if (!c.passes) {
      EXPECT_EQ(fault, c.fault);
    }
  }
}

// The installation thread never runs a package whose SHA-256 fails, and says why.
TEST(InstallStepsTest, ThePackageFaultReachesTheWindow) {
  TempDir temp("sha-run");
  CInstallSteps::Job job;
  job.installDir = temp.File("install");
  // If executed, the script would leave lminstaller.exe.ran beside itself, which is looked for
  // after the run.
  job.installerPath = temp.Write("lminstaller.exe", "#!/bin/sh\ntouch \"$0.ran\"\n");
  // The MD5 is the real one, so the SHA-256 is the only thing that can fail.
  ASSERT_TRUE(MD5::OfFile(job.installerPath, job.expectedMd5));
  job.expectedSha256 = std::string(64, 'f');
  std::vector<CInstallSteps::PackageFault> faults;
  CInstallSteps::Hooks hooks;
  // The other hooks stay unset, so Run has to get through a damaged package without needing them.
  hooks.packageDamaged = [&faults](CInstallSteps::PackageFault fault) { faults.push_back(fault); };
  CInstallSteps::Run(job, hooks);
  // Comparing the whole list also fails if the fault is reported twice.
  EXPECT_EQ(faults, std::vector<CInstallSteps::PackageFault>{CInstallSteps::PackageFault::kSha256});
  EXPECT_FALSE(std::filesystem::exists(job.installerPath + ".ran"));
  EXPECT_FALSE(std::filesystem::exists(job.installerPath));
}

// The tag file is the UTF-8 byte order mark followed by the tag's bytes. Missing directories on
// the way to it are created.
TEST(InstallStepsTest, TagFileHasByteOrderMarkAndIgnoresPlantedLinks) {
  TempDir temp("tag");
  const std::string dir = temp.Path() + "/new/dir";
  EXPECT_TRUE(CInstallSteps::WriteTagFile(dir, "渠道7"));
  EXPECT_EQ(ReadFile(dir + "/tg.id"), "\xEF\xBB\xBF渠道7");
  // An empty tag still writes a file. Only the three bytes of the mark may remain, so the longer
  // earlier content must be cut off and not merely overwritten at its start.
  EXPECT_TRUE(CInstallSteps::WriteTagFile(dir, ""));
  EXPECT_EQ(ReadFile(dir + "/tg.id"), "\xEF\xBB\xBF");

  const std::string victim = temp.Write("victim.txt", "untouched");
  std::filesystem::remove(dir + "/tg.id");
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/tg.id").c_str()), 0);
  // The write must fail instead of following the link; following it would put the mark and "9"
  // into victim.txt.
  EXPECT_FALSE(CInstallSteps::WriteTagFile(dir, "9"));
  EXPECT_EQ(ReadFile(victim), "untouched");
}

// Turns the callbacks of one Run into an ordered list of names, so a test can compare the whole
// sequence at once. The hooks hold a pointer to this object, so it must outlive the run and stay
// where it is. It has no lock; when Run is on another thread, read it only after joining.
struct RunRecord {
  std::vector<std::string> events;
  CInstallSteps::Hooks Hooks() {
    CInstallSteps::Hooks hooks;
    hooks.packageDamaged = [this](CInstallSteps::PackageFault) { events.push_back("damaged"); };
    hooks.installing = [this] { events.push_back("installing"); };
    hooks.installDone = [this] { events.push_back("done"); };
    // Answers false to polls 1 and 2 and true to poll 3, so the run has to keep asking before it
    // goes on. A poll after that would add a second "animated" and break the expected sequence.
    hooks.animationFinished = [this] {
      if (++polls < 3) return false;
      events.push_back("animated");
      return true;
    };
    hooks.installFailed = [this](const CInstallSteps::InstallerResult& r) {
      events.push_back("failed");
      result = r;
    };
    hooks.finished = [this](int error) {
      events.push_back("finished");
      launchError = error;
    };
    return hooks;
  }
  int polls = 0;
  CInstallSteps::InstallerResult result;
  // Neither success (0) nor an errno value, so a run that never reached the finished hook can be
  // told from one that launched.
  int launchError = -1;
};

TEST(InstallStepsTest, InstallerGetsTheDirectoryUnchangedAndTheLauncherStartsDetached) {
  TempDir temp("run");
  // The last path component is full of characters a shell would act on. If the command were
  // assembled as shell text, the name would be split at the spaces and touch would run.
  const std::string installDir = temp.Path() + "/My Games/x \"q\" ;touch PWNED; $(id) 'y'";
  const std::string installer = WriteFakeInstaller(temp.Path() + "/pkg/lminstaller.exe");
  CInstallSteps::Job job;
  job.installDir = installDir;
  job.installerPath = installer;
  ASSERT_TRUE(MD5::OfFile(installer, job.expectedMd5));
  job.tag = "T1";
  job.gameId = 7;
  RunRecord record;
  CInstallSteps::Run(job, record.Hooks());

  // The order matters: the installation is reported done first, then the run waits for the
  // animation, and only after that comes the launch result.
  EXPECT_EQ(record.events, (std::vector<std::string>{"installing", "done", "animated", "finished"}));
  EXPECT_EQ(record.launchError, 0);
  // Exactly three arguments in this order, with the directory arriving as one argument, neither
  // quoted nor escaped.
  EXPECT_EQ(ReadFile(temp.Path() + "/pkg/installer-args.txt"), "/S\n/unpack=" + installDir + "\n/launch=off\n");
  EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/PWNED"));
  EXPECT_EQ(ReadFile(installDir + "/tg.id"), "\xEF\xBB\xBFT1");
  // Run does not wait for the launcher, so its output may not exist yet when Run returns.
  const std::string launched = WaitForFile(installDir + "/launcher-args.txt");
  // Everything before the sid line is the launcher's argument list; the 7 after -i is the job's
  // game id.
  EXPECT_EQ(launched.substr(0, launched.find("sid=")), "-i\n7\n-d\n");
  EXPECT_NE(launched.find("sid="), std::string::npos);
  // getsid(0) is the session of the test itself. A launcher still in it could be hit by a hangup
  // when that session ends.
  EXPECT_NE(launched, "-i\n7\n-d\nsid=" + std::to_string(::getsid(0)) + "\n");  // a session of its own
  // After a successful installation the package is deleted; after a failed one it is kept.
  EXPECT_FALSE(std::filesystem::exists(installer));
}

// A tag of "0" means no tag, so no tag file is written at all, unlike the empty tag given to
// WriteTagFile directly.
TEST(InstallStepsTest, NoTagForZeroAndNoLaunchWhenSwitchedOff) {
  TempDir temp("run");
  const std::string installDir = temp.Path() + "/dir";
  CInstallSteps::Job job;
  job.installDir = installDir;
  job.installerPath = WriteFakeInstaller(temp.Path() + "/lminstaller.exe");
  job.tag = "0";
  job.launchAfterInstall = false;
  RunRecord record;
  CInstallSteps::Run(job, record.Hooks());  // no MD5: a local installer
  EXPECT_TRUE(std::filesystem::exists(installDir + "/LumioLauncher.exe"));
  EXPECT_FALSE(std::filesystem::exists(installDir + "/tg.id"));
  // Absence cannot be polled for, so a launcher started by mistake gets 200 ms to leave its trace.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(installDir + "/launcher-args.txt"));
  EXPECT_FALSE(std::filesystem::exists(job.installerPath));
  // The finished hook is called even when nothing is launched, so a window waiting for it is not
  // left hanging.
  EXPECT_EQ(record.events.back(), "finished");
}

// An installer that cannot start, fails or is killed: nothing after it runs, and the
// package stays for another try.
TEST(InstallStepsTest, FailedInstallerStopsTheInstallation) {
  // The script that exits with 3 takes the folder from its second argument, /unpack=<dir>, and
  // creates it, so the exit status is the only thing wrong. In the last row the script exists but
  // its interpreter does not, and for that execve reports ENOENT.
  const struct {
    const char* name;
    std::string script;  // "" a file that cannot be executed
    CInstallSteps::InstallerResult::Kind kind;
    int code;
  } cases[] = {
      {"exits 3", "#!/bin/sh\nmkdir -p \"${2#/unpack=}\"\nexit 3\n", CInstallSteps::InstallerResult::kExitStatus, 3},
      {"killed", "#!/bin/sh\nkill -KILL $$\n", CInstallSteps::InstallerResult::kSignal, SIGKILL},
      {"cannot start", "#!/nonexistent/interpreter\n", CInstallSteps::InstallerResult::kNotStarted, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp("fail");
    const std::string installDir = temp.Path() + "/dir";
    CInstallSteps::Job job;
    job.installDir = installDir;
    job.installerPath = temp.Write("lminstaller.exe", c.script);
    ::chmod(job.installerPath.c_str(), 0755);
    ASSERT_TRUE(MD5::OfFile(job.installerPath, job.expectedMd5));
    job.tag = "T1";
    RunRecord record;
    CInstallSteps::Run(job, record.Hooks());
    // "installing" is reported before the start is attempted, so it appears even when the
    // installer cannot be started.
    EXPECT_EQ(record.events, (std::vector<std::string>{"installing", "failed"}));
    EXPECT_EQ(record.result.kind, c.kind);
    EXPECT_EQ(record.result.code, c.code);
    // The tag step follows the installer's success, so T1 must not be written although the job
    // asks for it.
    EXPECT_FALSE(std::filesystem::exists(installDir + "/tg.id"));
    EXPECT_FALSE(std::filesystem::exists(installDir + "/launcher-args.txt"));
    EXPECT_TRUE(std::filesystem::exists(job.installerPath));
  }
}

// The installer unpacks only into a folder of this user's own, and the installation is
// finished only with its tag file; otherwise nothing after the failure runs.
TEST(InstallStepsTest, InstallationNeedsAFolderOfItsOwnAndItsTagFile) {
  using Kind = CInstallSteps::InstallerResult::Kind;
  // What is set up before each run. The first three spoil the folder itself and must stop the run
  // before the installer starts; the last spoils only the tag file, so the installer still runs.
  enum Plant { kLinkToFolder, kOpenFolder, kForeignFolder, kLinkAtTag };
  const struct {
    const char* name;
    Plant plant;
    Kind kind;
    std::vector<std::string> events;
  } cases[] = {
      {"the folder is a link", kLinkToFolder, Kind::kUnsafeDir, {"failed"}},
      {"others may write in the folder", kOpenFolder, Kind::kUnsafeDir, {"failed"}},
      {"another user's folder", kForeignFolder, Kind::kUnsafeDir, {"failed"}},
      {"a link at the tag file", kLinkAtTag, Kind::kNoTagFile, {"installing", "failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can hand a folder to another user.
    if (c.plant == kForeignFolder && ::geteuid() != 0) continue;
    TempDir temp("unsafe");
    const std::string home = temp.Path() + "/home";
    std::filesystem::create_directories(home);
    // One file serves two rows. With the folder linked to home, a tag write would land on it as
    // <dir>/tg.id, and in the last row the planted link points straight at it.
    const std::string victim = temp.Write("home/tg.id", "keep me");
    const std::string installDir = temp.Path() + "/dir";
    if (c.plant == kLinkToFolder) {
      ASSERT_EQ(::symlink(home.c_str(), installDir.c_str()), 0);
    }
    // For the link row the name is already taken by the link; the other rows need a real folder to
    // spoil or to plant something in.
    if (c.plant != kLinkToFolder) std::filesystem::create_directories(installDir);
    // chmod sets the mode exactly, while a mode given at creation would be reduced by the umask.
    if (c.plant == kOpenFolder) ::chmod(installDir.c_str(), 0777);
    if (c.plant == kForeignFolder) {
      ASSERT_EQ(::chown(installDir.c_str(), 65534, 65534), 0);
    }
    if (c.plant == kLinkAtTag) {
      ASSERT_EQ(::symlink(victim.c_str(), (installDir + "/tg.id").c_str()), 0);
    }
    CInstallSteps::Job job;
    job.installDir = installDir;
    job.installerPath = WriteFakeInstaller(temp.Path() + "/pkg/lminstaller.exe");
    ASSERT_TRUE(MD5::OfFile(job.installerPath, job.expectedMd5));
    job.tag = "T1";
    RunRecord record;
    CInstallSteps::Run(job, record.Hooks());
    EXPECT_EQ(record.events, c.events);
    EXPECT_EQ(record.result.kind, c.kind);
    EXPECT_NE(record.result.code, 0);
    // The installer writes this file as its first act, so its existence tells whether the
    // installer ran at all. Only the row with the link at the tag file gets that far.
    EXPECT_EQ(std::filesystem::exists(temp.Path() + "/pkg/installer-args.txt"), c.plant == kLinkAtTag);
    EXPECT_EQ(ReadFile(victim), "keep me");
    // In the link row an installer that did run would have unpacked its launcher here, through the
    // link.
    EXPECT_FALSE(std::filesystem::exists(home + "/LumioLauncher.exe"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(installDir + "/launcher-args.txt"));
    EXPECT_TRUE(std::filesystem::exists(job.installerPath));  // kept for another try
  }
}

// A launcher is started only from a folder that nobody else can change.
TEST(InstallStepsTest, LauncherStartsOnlyFromAFolderOfItsOwn) {
  enum Plant { kOwn, kOpenFolder, kForeignFolder, kOpenLauncher, kLinkedFolder };
  // Folder and launcher are checked separately. One row opens only the launcher's mode inside an
  // otherwise acceptable folder, and the link row points to a folder that would be accepted under
  // its real path.
  const struct {
    const char* name;
    Plant plant;
    int error;
  } cases[] = {
      {"own folder", kOwn, 0},
      {"others may write in the folder", kOpenFolder, EPERM},
      {"another user's folder", kForeignFolder, EPERM},
      {"others may write the launcher", kOpenLauncher, EPERM},
      {"the folder is a link", kLinkedFolder, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plant == kForeignFolder && ::geteuid() != 0) continue;
    TempDir temp("launch");
    const std::string real = temp.Path() + "/real";
    const std::string launcher =
        WriteExecutable(real + "/LumioLauncher.exe", "echo started > \"$(dirname \"$0\")/ran\"");
    // Differs from the real folder only in the link row, where the launcher is named through the
    // link.
    std::string dir = real;
    if (c.plant == kOpenFolder) ::chmod(real.c_str(), 0777);
    if (c.plant == kForeignFolder) {
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    if (c.plant == kOpenLauncher) ::chmod(launcher.c_str(), 0777);
    if (c.plant == kLinkedFolder) {
      dir = temp.Path() + "/linked";
      ASSERT_EQ(::symlink(real.c_str(), dir.c_str()), 0);
    }
    EXPECT_EQ(CInstallSteps::StartLauncher(dir + "/LumioLauncher.exe", 1), c.error);
    if (c.error == 0) {
      // A result of 0 says only that the launcher was started, so its output still has to be
      // waited for.
      EXPECT_EQ(WaitForFile(real + "/ran"), "started\n");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Looking in the real folder covers the link row as well, since a script started through the
      // link would write to the same place.
      EXPECT_FALSE(std::filesystem::exists(real + "/ran"));
    }
  }
}

// An installer that never ends: past its time limit (the tick clock), or when the program
// is ended by a signal, it is ended together with everything it started, even when it
// ignores SIGTERM; the installation counts as failed.
TEST(InstallStepsTest, InstallerThatNeverEndsIsEndedWithItsChildren) {
  using Kind = CInstallSteps::InstallerResult::Kind;
  const struct {
    const char* name;
    bool bySignal;
    Kind kind;
  } cases[] = {{"time limit", false, Kind::kTimedOut}, {"lmxq-setup ends on a signal", true, Kind::kSignal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp("endless");
    CInstallSteps::Job job;
    job.installDir = temp.Path() + "/dir";
    // An ignored signal stays ignored in child processes, so the background sleep survives SIGTERM
    // just as the script does. Its process id is written to a file so that the test can follow it
    // after the installer is gone.
    job.installerPath = WriteExecutable(temp.Path() + "/lminstaller.exe", R"(trap '' TERM
sleep 600 &
echo $! > "$(dirname "$0")/child.pid"
while :; do sleep 1; done)");
    ASSERT_TRUE(MD5::OfFile(job.installerPath, job.expectedMd5));
    job.tag = "T1";
    job.installerTimeoutMs = 60000;
    // The manual clock must be in place before the thread starts, so that the time limit is
    // counted from tick 1000 and not from the real clock.
    platform::UseManualTicks(1000);
    RunRecord record;
    std::thread installation([&] { CInstallSteps::Run(job, record.Hooks()); });
    // Once this file is complete, the installer is running and its child exists, so there is
    // something to end.
    const std::string childPid = WaitForFile(temp.Path() + "/child.pid");
    ASSERT_FALSE(childPid.empty());
    const pid_t child = static_cast<pid_t>(std::stol(childPid));
    if (c.bySignal) {
      CInstallSteps::EndRunningInstaller();
    } else {
      // With the start at 1000, the clock now shows 60000: 59000 ms have passed of 60000, and
      // nothing may be ended yet. The next 1000 ms reach the limit. The short real sleep gives the
      // waiting thread time to act too early if it is going to.
      platform::AdvanceTicks(59000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Signal 0 delivers nothing and only tests whether the process exists.
      EXPECT_EQ(::kill(child, 0), 0);  // not yet
      platform::AdvanceTicks(1000);
    }
    // The join comes first because the hooks fill the record on the other thread, and because the
    // real clock must not return while Run is still measuring.
    installation.join();
    platform::UseRealTicks();
    EXPECT_EQ(record.events, (std::vector<std::string>{"installing", "failed"}));
    EXPECT_EQ(record.result.kind, c.kind);
    bool childGone = false;
    for (int i = 0; i < 300 && !childGone; ++i) {
      // A killed child stays a zombie until it is reaped, and kill(pid, 0) still succeeds on it.
      // The state follows the name in parentheses in /proc/<pid>/stat, so ") Z" counts as gone.
      // The substr drops the newline: "1234\n" gives /proc/1234/stat.
      childGone =
          ::kill(child, 0) != 0 ||
          ReadFile("/proc/" + childPid.substr(0, childPid.size() - 1) + "/stat").find(") Z") != std::string::npos;
      if (!childGone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(childGone);
    // Keeps a failed test from leaving the sleep behind for up to ten minutes.
    if (!childGone) ::kill(child, SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(job.installDir + "/tg.id"));
  }
}

TEST(InstallStepsTest, LauncherThatCannotStartIsToldToTheWindow) {
  TempDir temp("run");
  CInstallSteps::Job job;
  job.installDir = temp.Path() + "/dir";
  // Installs nothing, so there is no launcher to start.
  job.installerPath = WriteExecutable(temp.Path() + "/lminstaller.exe", "exit 0");
  // With "0" there is no tag file to write, so the run goes straight on to the launch step.
  job.tag = "0";
  RunRecord record;
  CInstallSteps::Run(job, record.Hooks());
  // The installation itself succeeded, so the failed launch is reported through the finished hook
  // with its errno, not through installFailed.
  EXPECT_EQ(record.events.back(), "finished");
  EXPECT_EQ(record.launchError, ENOENT);
}

TEST(InstallStepsTest, DamagedPackageRunsNothing) {
  TempDir temp("run");
  CInstallSteps::Job job;
  job.installDir = temp.Path() + "/dir";
  job.installerPath = WriteFakeInstaller(temp.Path() + "/lminstaller.exe");
  // Has the right form, 32 hexadecimal digits, so it is refused for not matching and not for its
  // shape.
  job.expectedMd5 = "0123456789abcdef0123456789abcdef";
  RunRecord record;
  CInstallSteps::Run(job, record.Hooks());
  // Not even "installing" may appear: the check comes before anything else is reported.
  EXPECT_EQ(record.events, std::vector<std::string>{"damaged"});
  EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/installer-args.txt"));
  EXPECT_FALSE(std::filesystem::exists(job.installerPath));
}

// Works through the sources in order: neither present, a usable profile, then a profile whose
// launcher is gone, so that the registry store is asked.
TEST(InstallStepsTest, ExistingInstallFromProfileThenRegistry) {
  TempDir temp("detect");
  const std::string appdata = temp.Path() + "/appdata";
  const std::string registry = temp.File("registry.ini");
  const std::string launcher = temp.Write("old/LumioLauncher.exe", "x");
  std::string installDir, launcherExe;

  EXPECT_FALSE(CInstallSteps::DetectExistingInstall(appdata, registry, installDir, launcherExe));
  EXPECT_TRUE(installDir.empty());

  // The profile names the launcher file, not its folder; the install directory is that path
  // without the file name.
  temp.Write("appdata/LumioLaucher.ini", "[LumioNet-Launcher]\nInstallPath=" + launcher + "\n");
  EXPECT_TRUE(CInstallSteps::DetectExistingInstall(appdata, registry, installDir, launcherExe));
  EXPECT_EQ(launcherExe, launcher);
  EXPECT_EQ(installDir, temp.Path() + "/old");

  // The profile names a launcher that is gone: the registry store decides.
  temp.Write("appdata/LumioLaucher.ini", "[LumioNet-Launcher]\nInstallPath=/nowhere/LumioLauncher.exe\n");
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LumioLauncher]\n";
  // The value carries its type as a prefix, and only REG_SZ is accepted. In the last row the type
  // is right but the folder holds no launcher: the result is false, yet the directory is still
  // handed back.
  const struct {
    std::string entry;
    bool found;
    std::string dir;
  } cases[] = {
      {"InstPath=REG_SZ:" + temp.Path() + "/old", true, temp.Path() + "/old"},
      {"InstPath=REG_EXPAND_SZ:" + temp.Path() + "/old", false, ""},
      {"InstPath=REG_SZ:" + temp.Path() + "/empty", false, temp.Path() + "/empty"},
  };
  for (const auto& c : cases) {
    temp.Write("registry.ini", key + c.entry + "\n");
    installDir.clear();
    // A leftover value shows that the call itself clears the launcher path when it finds nothing.
    launcherExe = "stale";
    EXPECT_EQ(CInstallSteps::DetectExistingInstall(appdata, registry, installDir, launcherExe), c.found) << c.entry;
    EXPECT_EQ(installDir, c.dir) << c.entry;
    EXPECT_EQ(launcherExe, c.found ? launcher : "") << c.entry;
  }
}

// Builds the folder up in three stages. lmmain.dll alone makes it the package directory, but the
// result stays false until lminstaller.exe is there as well.
TEST(InstallStepsTest, LocalPackageBesideTheProgram) {
  TempDir temp("local");
  std::string packageDir;
  bool local = false;
  EXPECT_FALSE(CInstallSteps::CheckLocalPackage(temp.Path(), packageDir, local));
  EXPECT_TRUE(packageDir.empty());
  temp.Write("lmmain.dll", "x");
  EXPECT_FALSE(CInstallSteps::CheckLocalPackage(temp.Path(), packageDir, local));
  EXPECT_EQ(packageDir, temp.Path());
  EXPECT_FALSE(local);
  temp.Write("lminstaller.exe", "x");
  EXPECT_TRUE(CInstallSteps::CheckLocalPackage(temp.Path(), packageDir, local));
  EXPECT_TRUE(local);
}

TEST(InstallStepsTest, AnimationSlowsWhileInstallingAndSpeedsUpWhenDone) {
  int32_t p = 0;
  // 20 steps reach 60, an average of 3 per tick at the start.
  for (int i = 0; i < 20; ++i) p = CInstallSteps::AnimationStep(p, false);
  EXPECT_EQ(p, 60);  // an installer that took 2 s
  int ticks = 0;
  while (p <= 900) {
    p = CInstallSteps::AnimationStep(p, true);
    ++ticks;
  }
  // Fits 9 per tick once the installer is done: 60 + 93 × 9 = 897 is still within the loop's
  // limit, and the 94th tick gives 906.
  EXPECT_EQ(ticks, 94);
  p = 0;
  ticks = 0;
  while (p <= 900) {
    p = CInstallSteps::AnimationStep(p, false);
    ++ticks;
  }
  // At 3 per tick throughout, 900 would be passed after 301 ticks. Needing more than 480 shows
  // that the steps get smaller later on.
  EXPECT_GT(ticks, 480);  // about 49 s of 100 ms ticks
  EXPECT_LT(ticks, 500);
  // The same position reads differently by phase: 450 of 900 is half way once the installer is
  // done, but already 95 while it is running, which leaves little room up to 100.
  EXPECT_EQ(CInstallSteps::AnimationPercent(450, true), 50);
  EXPECT_EQ(CInstallSteps::AnimationPercent(450, false), 95);
  EXPECT_EQ(CInstallSteps::AnimationPercent(900, false), 100);
}

}  // namespace
