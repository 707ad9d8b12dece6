// lmxq-get: the download engine on the command line. Downloads one file from a URL
// with optional pinned server addresses and a CDN fallback, shows its progress on
// standard error, says in one line why a download failed, and ends with the line
// "et=<et> ec=<ec>" and an exit code per failure class (GetExitCode.h). An
// interrupted run (Ctrl-C, kill, kill -9, --max-time) resumes on the next run with the
// same output file. A file it did not make is never overwritten without --force. With
// `-o -` the file goes to standard output. The run itself is CGetRun's; this file reads
// the options and prints the run's last line, once.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "GetExitCode.h"
#include "GetOptions.h"
#include "GetRun.h"
#include "Printable.h"
#include "ProgressLine.h"
#include "RunResult.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/BlockList.h"
#include "downloader/TaskCodes.h"

#ifndef LMXQ_VERSION
#define LMXQ_VERSION "unknown"
#endif

// A sanitizer build ends through exit(): the leak check and the exit status of a race
// report run there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LMXQ_GET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LMXQ_GET_SANITIZED 1
#endif
#endif

namespace {

// The last words of a run: the reason of a failure, then "et=<et> ec=<ec>". A quiet run
// that succeeded says nothing.
int Tell(const RunResult& result, bool quiet, CProgressLine* progress = nullptr) {
  if (progress != nullptr) progress->Break();
  if (!result.reason.empty()) std::fprintf(stderr, "lmxq-get: %s\n", PrintableLines(result.reason).c_str());
  if (!quiet || !result.Succeeded()) std::fprintf(stderr, "et=%d ec=%d\n", result.et, result.ec);
  return result.exitCode;
}

// The checks that need no network, in the order the user would fix them.
RunResult CheckInvocation(const GetOptions& options) {
  for (const std::string& url : options.urls) {
    if (const std::string bad = GetOptions::CheckUrl(url); !bad.empty()) {
      return RunResult::Failure(kGetExitUsage, bad, http::kCurl,
                                bad.rfind("unsupported", 0) == 0 ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT);
    }
  }
  int outError = 0;
  if (const std::string bad = GetOptions::CheckOut(options.out, outError); !bad.empty()) {
    return RunResult::Failure(kGetExitUsage, bad, http::kSys, outError);
  }
  return RunResult::Ok();
}

// --blocks: the list is read and held against --size before any request; without
// --size it gives the size.
RunResult LoadBlockList(GetOptions& options, std::shared_ptr<const CBlockList>& blocks) {
  if (options.blocksFile.empty()) return RunResult::Ok();
  auto list = std::make_shared<CBlockList>();
  std::string error;
  if (!list->Load(options.blocksFile, error)) {
    return RunResult::Failure(kGetExitUsage, "--blocks " + options.blocksFile + ": " + error, http::kSys, EINVAL);
  }
  if (options.sizeGiven && list->FileSize() != options.size) {
    return RunResult::Failure(
        kGetExitUsage,
        FormatA("--blocks %s describes %llu bytes, not the %llu of --size", options.blocksFile.c_str(),
                static_cast<unsigned long long>(list->FileSize()), static_cast<unsigned long long>(options.size)),
        http::kUser, kTaskCodeBadSize);
  }
  options.size = list->FileSize();
  options.sizeGiven = true;
  options.sizeFrom = "--blocks " + options.blocksFile;
  blocks = std::move(list);
  return RunResult::Ok();
}

// Runs the download the options ask for and tells how it ended.
int Download(GetOptions& options) {
  if (const RunResult bad = CheckInvocation(options); !bad.Succeeded()) return Tell(bad, options.quiet);
  if (!options.verbose) setenv("LMXQ_QUIET", "1", 0);
  std::string settingsError;
  if (!platform::Settings::Init(settingsError)) {
    std::fprintf(stderr, "lmxq-get: %s\n", settingsError.c_str());
    return kGetExitUsage;
  }
  std::shared_ptr<const CBlockList> blocks;
  if (const RunResult bad = LoadBlockList(options, blocks); !bad.Succeeded()) return Tell(bad, options.quiet);
  // The queue knows tasks by their full path; a relative --out would not match itself.
  if (options.out != "-") options.out = std::filesystem::absolute(options.out).lexically_normal().string();

  // Numbers in the messages follow the user's locale.
  std::setlocale(LC_ALL, "");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  CProgressLine progress(stderr,
                         options.quiet ? CProgressLine::Mode::kQuiet
                                       : (terminal ? CProgressLine::Mode::kTerminal : CProgressLine::Mode::kLines),
                         terminal ? CProgressLine::TerminalWidth(STDERR_FILENO) : 0);
  int status = 0;
  {
    // The run's probes and spool end with it, before libcurl is cleaned up.
    CGetRun run(options, progress, blocks);
    status = Tell(run.Run(), options.quiet, &progress);
  }
  curl_global_cleanup();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  GetOptions options = GetOptions::Parse(argc, argv);
  int status = kGetExitOk;
  switch (options.action) {
    case GetOptions::Action::kHelp:
      std::fputs(GetOptions::HelpText().c_str(), stdout);
      return kGetExitOk;
    case GetOptions::Action::kVersion:
      std::printf("lmxq-get %s\n", LMXQ_VERSION);
      return kGetExitOk;
    case GetOptions::Action::kUsageError:
      std::fprintf(stderr, "lmxq-get: %s (lmxq-get --help lists the options)\n", Printable(options.error).c_str());
      return kGetExitUsage;
    case GetOptions::Action::kRun:
      status = Download(options);
      break;
  }
#ifndef LMXQ_GET_SANITIZED
  // Everything of ours has ended. What the libraries would still tear down at exit
  // (OpenSSL's tables, their destructors) the end of the process frees for less, which
  // is most of what a small download spends after its last byte.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
  return status;
}
