// lmxq-get: the download engine on the command line. Downloads one file from a URL
// with optional pinned server addresses and a CDN fallback, shows its progress on
// standard error, says in one line why a download failed, and ends with the line
// "et=<et> ec=<ec>" and an exit code per failure class (GetExitCode.h). An
// interrupted run (Ctrl-C, kill, kill -9) resumes on the next run with the same --out.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GetExitCode.h"
#include "GetOptions.h"
#include "ProgressLine.h"
#include "SourceProbe.h"
#include "TaskFailure.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/platform/TerminationSignals.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "downloader/DownloadTask.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/TaskFiles.h"
#include "downloader/TaskMetaFile.h"

#ifndef LMXQ_VERSION
#define LMXQ_VERSION "unknown"
#endif

namespace {

struct Outcome {
  bool ended = false;
  int32_t et = 0;
  int32_t ec = 0;
  std::string md5;
};

Outcome g_outcome;
std::atomic<int> g_signal{0};
CProgressLine* g_progress = nullptr;
std::string g_out;

int Fail(int exitCode, const std::string& reason, int32_t et, int32_t ec) {
  if (g_progress) g_progress->Break();
  std::fprintf(stderr, "lmxq-get: %s\n", reason.c_str());
  std::fprintf(stderr, "et=%d ec=%d\n", et, ec);
  return exitCode;
}

std::vector<std::string> PinnedAddresses(const std::string& ips) {
  std::vector<std::string> pieces, addresses;
  SplitBySemicolonA(ips, pieces);
  for (std::string& piece : pieces) {
    Trim(piece);
    if (!piece.empty()) addresses.push_back(piece);
  }
  return addresses;
}

// Asks the URL's host, and when it cannot be reached, each pinned address, for the first
// byte. Success gives the size; failure has printed every source's reason.
bool ProbeSources(const GetOptions& options, ProbeResult& result) {
  const CSourceProbe probe(options.url);
  result = probe.Probe("");
  if (result.ok || result.exitCode != kGetExitNetwork) return result.ok;
  const std::vector<std::string> addresses = PinnedAddresses(options.ips);
  if (addresses.empty()) return false;
  std::vector<std::string> reasons = {"by name: " + result.reason};
  for (const std::string& address : addresses) {
    ProbeResult pinned = probe.Probe(address);
    if (pinned.ok) {
      std::fprintf(stderr, "lmxq-get: %s; using the pinned addresses\n", result.reason.c_str());
      result = pinned;
      return true;
    }
    reasons.push_back(address + ": " + pinned.reason);
    if (pinned.exitCode != kGetExitNetwork) result = pinned;
  }
  std::string all = "every source failed:";
  for (const std::string& reason : reasons) all += "\n  " + reason;
  result.reason = all;
  return false;
}

// After the engine gave up on every source: why each of them fails now.
std::string SourceReasons(const GetOptions& options, int& exitCode) {
  const CSourceProbe probe(options.url);
  std::vector<std::string> sources = {""};
  for (const std::string& address : PinnedAddresses(options.ips)) sources.push_back(address);
  std::string text = "every source failed:";
  exitCode = kGetExitNetwork;
  for (const std::string& source : sources) {
    const ProbeResult r = probe.Probe(source);
    if (!r.ok && r.exitCode == kGetExitHttp) exitCode = kGetExitHttp;
    text += "\n  " + (source.empty() ? std::string("by name") : source) + ": " +
            (r.ok ? std::string("answers now (it failed during the download)") : r.reason);
  }
  return text;
}

void OnProgress(uint64_t, uint64_t total, uint64_t completed, uint32_t speed) {
  const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(g_out);
  if (g_progress) g_progress->Update(total, completed, speed, task != nullptr ? task->SourceCount() : 0);
}

void OnCompleted(uint64_t, int32_t et, int32_t ec, const std::string& md5) {
  g_outcome = {true, et, ec, md5};
  platform::QuitMessageLoop(0);
}

// The bytes the resume record of `out` says are already there; 0 without a usable record.
uint64_t ResumedBytes(const std::string& out) {
  CTaskMetaFile meta;
  return meta.LoadFile(out + ".lmdt.lmmt") ? RecordedBytes(meta.content()) : 0;
}

// A file that fails --md5 is never left under the name of a good one.
int RejectMismatch(const std::string& out, const std::string& digest, const std::string& expected) {
  const std::string aside = out + ".bad";
  std::string where;
  if (std::rename(out.c_str(), aside.c_str()) == 0) {
    where = "moved to " + aside;
  } else {
    DeleteFileIfExists(out);
    where = "removed";
  }
  return Fail(kGetExitVerification,
              "the file does not match --md5 (got " + digest + ", expected " + expected + "); " + where, http::kUser,
              kGetCodeMd5Mismatch);
}

// A size above this process's file-size limit (ulimit -f): a limit of the file system
// here, told the same way whether the size came from --size or from the server.
int FailOverFileSizeLimit(const GetOptions& options, uint64_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur) return -1;
  return Fail(kGetExitFileSystem,
              FormatA("%s cannot hold %llu bytes: files here are limited to %llu bytes (ulimit -f)",
                      options.out.c_str(), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(limit.rlim_cur)),
              http::kSys, EFBIG);
}

int RunDownload(GetOptions& options, CProgressLine& progress) {
  const bool complete = options.sizeGiven && !FileExists(options.out + ".lmdt.lmmt") && FileExists(options.out) &&
                        GetFileSize(options.out) == static_cast<int64_t>(options.size);
  if (options.sizeGiven) {
    if (const int failed = FailOverFileSizeLimit(options, options.size); failed >= 0) return failed;
  }
  if (options.sizeGiven && !CTaskFiles::IsStorableSize(options.size)) {
    return Fail(kGetExitUsage,
                FormatA("a size of %llu bytes cannot be downloaded into %s",
                        static_cast<unsigned long long>(options.size), options.out.c_str()),
                http::kUser, kTaskCodeBadSize);
  }
  if (!complete) {
    ProbeResult probe;
    if (!ProbeSources(options, probe)) return Fail(probe.exitCode, probe.reason, probe.et, probe.ec);
    if (!options.sizeGiven) {
      if (probe.size == 0) {
        return Fail(kGetExitHttp, "the server does not say how big the file is; pass --size", http::kUser,
                    kTaskCodeNoSource);
      }
      if (const int failed = FailOverFileSizeLimit(options, probe.size); failed >= 0) return failed;
      if (!CTaskFiles::IsStorableSize(probe.size)) {
        return Fail(kGetExitHttp,
                    FormatA("the server announces %llu bytes, more than a file can hold here",
                            static_cast<unsigned long long>(probe.size)),
                    http::kUser, kTaskCodeBadSize);
      }
      options.size = probe.size;
    } else if (probe.size != 0 && probe.size != options.size) {
      // Every range answer would name another total and be refused; say so at once.
      return Fail(kGetExitUsage,
                  FormatA("the server's file has %llu bytes, not the %llu of --size",
                          static_cast<unsigned long long>(probe.size), static_cast<unsigned long long>(options.size)),
                  http::kUser, kTaskCodeBadSize);
    }
  }
  // A file of the right size without a record may hold anything: without a checksum it is
  // kept, neither fetched again nor called complete.
  if (options.md5.empty() && !FileExists(options.out + ".lmdt.lmmt") && FileExists(options.out) &&
      GetFileSize(options.out) == static_cast<int64_t>(options.size)) {
    progress.Break();
    std::fprintf(stderr, "%s exists with the expected size, not verified (give --md5, --sha256 or a block list)\n",
                 options.out.c_str());
    std::fprintf(stderr, "et=0 ec=0\n");
    return kGetExitOk;
  }
  CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  // The first signal cancels the task, so that its record is saved for the next run.
  const platform::TerminationSignals terminationSignals(
      [&options, &queue](int signalNumber) {
        if (g_signal.exchange(signalNumber) != 0) return;
        queue.CancelDownloadFile(options.url, options.out);
        platform::QuitMessageLoop(0);
      },
      {SIGINT, SIGTERM, SIGHUP});
  if (!terminationSignals.Installed()) {
    return Fail(kGetExitFailed, std::string("signal pipe: ") + std::strerror(errno), http::kSys, errno);
  }

  const uint64_t resumed = ResumedBytes(options.out);
  if (resumed > 0) progress.Resuming(resumed, options.size);
  const auto started = std::chrono::steady_clock::now();

  InitMainThreadTasks();
  queue.StartEngine();
  queue.SetCallbacks(&OnProgress, &OnCompleted);
  const platform::TimerId service = platform::SetTimer(500, [&queue] {
    if (CHttpMgr* manager = queue.GetHttpMgr()) manager->ServiceTick();
  });
  size_t sources = 0;
  queue.DownloadFile(options.md5, options.cdnHost, options.url, options.ips, options.out, options.size, 0,
                     options.cdnMinSpeed, "");
  if (!g_outcome.ended) {
    if (const CDownloadTask* task = queue.FindTaskByPath(options.out)) sources = task->SourceCount();
    platform::RunMessageLoop();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  platform::KillTimer(service);
  queue.StopEngine();
  ShutdownMainThreadTasks();

  if (!g_outcome.ended) {
    progress.Break();
    if (complete || (resumed >= options.size && options.size > 0)) {
      // Nothing was downloaded: the file that is there was only being checked.
      std::fprintf(stderr, "interrupted (signal %d) while checking %s; run again to check it\n", g_signal.load(),
                   options.out.c_str());
    } else {
      std::fprintf(stderr, "interrupted (signal %d); run again with the same --out to resume\n", g_signal.load());
    }
    std::fprintf(stderr, "et=3 ec=%d\n", 128 + g_signal.load());
    return 128 + g_signal.load();
  }
  if (g_outcome.et != 0 || g_outcome.ec != 0) {
    TaskFailure failure = DescribeTaskFailure(g_outcome.et, g_outcome.ec);
    if (g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeNoSource) {
      failure.reason = SourceReasons(options, failure.exitCode);
    }
    if (g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeFilesInUse) {
      failure.reason = options.out + " is being downloaded by another process";
    }
    return Fail(failure.exitCode, failure.reason, g_outcome.et, g_outcome.ec);
  }
  if (!options.md5.empty()) {
    // The engine hashed the file while it landed; read it again only when it could not.
    std::string digest = g_outcome.md5;
    if ((digest.empty() && !MD5::OfFile(options.out, digest)) || ToLower(digest) != ToLower(options.md5)) {
      return RejectMismatch(options.out, digest, options.md5);
    }
  }
  if (complete || (resumed >= options.size && options.size > 0)) {
    progress.Break();
    std::fprintf(stderr, "already complete: %s (%s)\n", options.out.c_str(), FormatSize(options.size, true).c_str());
  } else {
    progress.Summary(options.size, options.size - std::min(resumed, options.size), seconds, sources);
  }
  std::fprintf(stderr, "et=0 ec=0\n");
  return kGetExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  GetOptions options = GetOptions::Parse(argc, argv);
  switch (options.action) {
    case GetOptions::Action::kHelp:
      std::fputs(GetOptions::HelpText(), stdout);
      return kGetExitOk;
    case GetOptions::Action::kVersion:
      std::printf("lmxq-get %s\n", LMXQ_VERSION);
      return kGetExitOk;
    case GetOptions::Action::kUsageError:
      std::fprintf(stderr, "lmxq-get: %s\n%s", options.error.c_str(),
                   "usage: lmxq-get --url URL --out PATH ... (--help)\n");
      return kGetExitUsage;
    case GetOptions::Action::kRun:
      break;
  }
  if (const std::string bad = GetOptions::CheckUrl(options.url); !bad.empty()) {
    return Fail(kGetExitUsage, bad, http::kCurl,
                bad.rfind("unsupported", 0) == 0 ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT);
  }
  int outError = 0;
  if (const std::string bad = GetOptions::CheckOut(options.out, outError); !bad.empty()) {
    return Fail(kGetExitUsage, bad, http::kSys, outError);
  }
  if (!options.verbose) setenv("LMXQ_QUIET", "1", 0);
  std::string settingsError;
  if (!platform::Settings::Init(settingsError)) {
    std::fprintf(stderr, "lmxq-get: %s\n", settingsError.c_str());
    return kGetExitUsage;
  }
  // The queue knows tasks by their full path; a relative --out would not match itself.
  options.out = std::filesystem::absolute(options.out).lexically_normal().string();
  g_out = options.out;

  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CProgressLine progress(stderr, ::isatty(STDERR_FILENO) == 1);
  g_progress = &progress;
  const int status = RunDownload(options, progress);
  g_progress = nullptr;
  curl_global_cleanup();
  return status;
}
