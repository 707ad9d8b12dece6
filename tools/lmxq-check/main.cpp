// lmxq-check: checks a game's live deployment before players meet it, with the
// installer's own descriptor ladder, signature check, block list reader, spare lists and
// HTTP stack. Reads the settings of this build (and LMXQ_SETTINGS overlays) or those a
// built .run carries (--run FILE); sends only the requests of the check.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CheckTable.h"
#include "DeploymentCheck.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/thread/MainThreadTasks.h"

namespace {

// These values are spelled out in the exit code text of kUsage, so the two change together.
constexpr int kExitReady = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: lmxq-check [--run FILE] [--verbose]\n"
    "Checks a game's live deployment as its installers will meet it: each descriptor URL\n"
    "in ladder order (answer, TLS or signature, keys, block list and its hash), then every\n"
    "package source an installer may use (the package URL by name, pinned to every spare\n"
    "address of every list, the CDN host): reachable, TLS, byte ranges, size, and a sample\n"
    "of blocks against the block list. One row per check, then the fixes.\n"
    "\n"
    "  --run FILE   check the deployment of a built installer (its settings, not this build's)\n"
    "  --verbose    the HTTP layer's trace lines on standard error (also with LMXQ_TRACE=1)\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Settings: this build's, overlaid by LMXQ_SETTINGS=FILE[:FILE...] (later files win).\n"
    "Exit codes: 0 the deployment is ready, 1 some installer could fail or be slowed\n"
    "(each row says why; the fixes follow the table), 2 bad option or settings.\n";

// Returns the exit code so that main can hand it straight back. The text goes to standard error
// here, while --help prints the same kUsage on standard output.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "lmxq-check: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// Runs `argv` (no shell) with its output thrown away; its exit status, or -1.
int RunQuietly(const std::vector<std::string>& argv) {
  // posix_spawnp wants mutable pointers ended by a null one. They borrow the strings of `argv`,
  // which must stay unchanged until the call returns.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirections happen in the child only; this process keeps its own standard output for the
  // table.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH, so a bare "sh" is enough. A failure comes back as the return
  // value, and then there is no child to wait for.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // An exit with 3 gives 3 and a death by signal gives -1, so 0 means that the program ran to its
  // end and reported success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The settings text a .run carries: its archive unpacked without running anything.
bool SettingsOfRun(const std::string& run, std::string& text, std::string& error) {
  // mkdtemp replaces the X's in place, so this must be a writable array. `dir` points into it and
  // is valid only as long as `pattern` is.
  char pattern[] = "/tmp/lmxq-check-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  // The arguments reach sh as separate strings, so a path with blanks needs no quoting, and the
  // .run need not be marked executable.
  const int status = RunQuietly({"sh", run, "--noexec", "--target", dir});
  // Read before the folder is removed and before the status is judged, so one removal covers
  // success and failure. If the file is missing, the stream yields nothing and `text` ends up
  // empty, which is reported further down.
  std::ifstream file(std::string(dir) + "/settings.ini", std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf();
  text = read.str();
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing; a leftover folder does not change
  // the result.
  std::filesystem::remove_all(dir, ec);
  // The status comes before the empty text: a failed unpacking usually leaves no settings either,
  // and would otherwise be reported as an installer without settings.ini.
  if (status != 0) {
    error = run + " could not be unpacked (status " + std::to_string(status) + ")";
    return false;
  }
  if (text.empty()) {
    error = run + " carries no settings.ini (made by an older scripts/package)";
    return false;
  }
  return true;
}

// Sets up the main thread tasks, then the HTTP layer, and takes them down in reverse. The timer
// stops first because its callback reaches into the HTTP layer. `check` outlives the shutdown, as
// its rows are printed afterwards.
int RunCheck() {
  InitMainThreadTasks();
  InitHttpLayer();
  // Gives the HTTP manager a tick every 500 ms while the check runs. The manager is looked up at
  // each tick and skipped when there is none.
  const platform::TimerId service = platform::SetTimer(500, [] {
    if (CHttpMgr* manager = CommandHttpMgr()) manager->ServiceTick();
  });
  DeploymentCheck check;
  check.Run();
  platform::KillTimer(service);
  ShutdownHttpLayer();
  ShutdownMainThreadTasks();
  CheckTable::Print(check.Rows(), stdout);
  if (check.AnyFailure()) {
    std::printf("\nlmxq-check: some installers could fail or be slowed; mend the rows marked FAIL\n");
    return kExitProblems;
  }
  std::printf("\nlmxq-check: the deployment is ready\n");
  return kExitReady;
}

}  // namespace

// Options are handled left to right and --help and --version return at once: "--help --bogus"
// prints the help, while "--bogus --help" is a usage error.
int main(int argc, char** argv) {
  std::string run;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitReady;
    }
    if (arg == "--version") {
      std::printf("lmxq-check %s\n", LMXQ_VERSION);
      return kExitReady;
    }
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    // The next argument is taken as the file whatever it looks like, and a later --run replaces an
    // earlier one. A --run at the very end fails this test and falls through to Usage, which picks
    // the message for it.
    if (arg == "--run" && i + 1 < argc) {
      run = argv[++i];
      continue;
    }
    return Usage(arg == "--run" ? "--run needs a FILE" : "unknown option " + arg);
  }
  // Only the table and the fixes on the terminal, unless the trace is asked for.
  const char* trace = std::getenv("LMXQ_TRACE");
  // Set before Qt, curl and the HTTP layer are started. Only the exact value "1" of LMXQ_TRACE
  // counts as asking for the trace.
  if (!verbose && (trace == nullptr || std::string(trace) != "1")) setenv("LMXQ_QUIET", "1", 1);
  std::string error;
  // Starts as this build's settings and is replaced by those of the .run when one is given, so
  // both cases go through the same InitWith call below.
  std::string builtin = platform::Settings::BuiltinText();
  if (!run.empty() && !SettingsOfRun(run, builtin, error)) {
    std::fprintf(stderr, "lmxq-check: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!platform::Settings::InitWith(builtin, error)) {
    std::fprintf(stderr, "lmxq-check: bad settings: %s\n", error.c_str());
    return kExitUsage;
  }
  QCoreApplication app(argc, argv);
  // Must come before any other use of curl. The matching cleanup waits until RunCheck has shut the
  // HTTP layer down, so no transfer is left using the library.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = RunCheck();
  curl_global_cleanup();
  return status;
}
