// lmxq-get: the download engine on the command line. Downloads one file from a URL
// with optional pinned server addresses and a CDN fallback, shows its progress on
// standard error, says in one line why a download failed, and ends with the line
// "et=<et> ec=<ec>" and an exit code per failure class (GetExitCode.h). An
// interrupted run (Ctrl-C, kill, kill -9, --max-time) resumes on the next run with the
// same output file. A file it did not make is never overwritten without --force.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FoundOutput.h"
#include "GetExitCode.h"
#include "GetOptions.h"
#include "MirrorSources.h"
#include "PlainDownload.h"
#include "Printable.h"
#include "ProgressLine.h"
#include "SideProbe.h"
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
#include "downloader/ResumeCheck.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFileLock.h"
#include "downloader/TaskFiles.h"
#include "downloader/TaskMetaFile.h"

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

struct Outcome {
  bool ended = false;
  int32_t et = 0;
  int32_t ec = 0;
  std::string md5;
  TaskFileError fileError;
  std::vector<SourceFailure> sourceFailures;
  uint64_t completed = 0;  // bytes of the file there when the task ended
  uint64_t size = 0;       // the file's size as the task knew it (an answer may have named it)
};

Outcome g_outcome;
std::atomic<int> g_signal{0};
bool g_timedOut = false;
std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnResize(int) { g_resized = true; }

// SIGWINCH only marks the resize; the main thread looks for the mark ten times a second.
void WatchResizes() {
  struct sigaction action = {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}
CProgressLine* g_progress = nullptr;
std::shared_ptr<const CBlockList> g_blocks;
std::string g_out;
// The probe beside the engine, while it runs.
const CSideProbe* g_progressHeldBy = nullptr;

int Fail(int exitCode, const std::string& reason, int32_t et, int32_t ec) {
  if (g_progress) g_progress->Break();
  std::fprintf(stderr, "lmxq-get: %s\n", PrintableLines(reason).c_str());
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

using Clock = std::chrono::steady_clock;

// Headers, user agent and time-outs of the probes; a probe never runs past --max-time.
ProbeSettings ProbeSettingsOf(const GetOptions& options, Clock::time_point deadline) {
  ProbeSettings settings;
  settings.headers = options.headers;
  settings.userAgent = options.userAgent;
  if (options.connectTimeoutMs != 0) settings.connectTimeoutMs = options.connectTimeoutMs;
  if (options.maxTimeMs != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    settings.timeoutMs = static_cast<uint32_t>(std::clamp<long long>(left, 1, settings.timeoutMs));
    settings.connectTimeoutMs = std::min(settings.connectTimeoutMs, settings.timeoutMs);
  }
  return settings;
}

int TimeLimitReached(const GetOptions& options) {
  return Fail(kGetExitNetwork,
              FormatA("time limit reached (--max-time %.3g s); run again to resume", options.maxTimeMs / 1000.0),
              http::kCurl, CURLE_OPERATION_TIMEDOUT);
}

// The sources a run starts with: the first URL that answers (with the pinned addresses
// when it is the first one given) and the other URLs that serve a file of the same size.
struct Sources {
  std::string url;
  std::vector<std::string> addresses;
  std::vector<std::string> mirrors;
  std::string plainUrl;  // set when no source serves ranges: the one to stream from
  uint64_t plainSize = 0;
};

void LeaveOut(const std::string& url, const std::string& why) {
  std::fprintf(stderr, "lmxq-get: %s left out: %s\n", StripUrlCredentials(url).c_str(), why.c_str());
}

// The first URL that serves ranges is the task's; a server that sends the whole file is
// used only when no URL serves ranges.
bool ChooseSources(const GetOptions& options, Clock::time_point deadline, Sources& sources, ProbeResult& result) {
  ProbeResult firstFailure, plain;
  std::vector<std::string> plainUrls;
  size_t primary = 0;
  for (; primary < options.urls.size(); ++primary) {
    const std::vector<std::string> addresses = primary == 0 ? PinnedAddresses(options.ips) : std::vector<std::string>{};
    if (ProbeSources(options.urls[primary], addresses, ProbeSettingsOf(options, deadline), result)) {
      if (!result.note.empty()) std::fprintf(stderr, "lmxq-get: %s\n", result.note.c_str());
      break;
    }
    if (primary == 0) firstFailure = result;
    if (result.plain) {
      if (plainUrls.empty()) plain = result;
      plainUrls.push_back(options.urls[primary]);
    } else if (options.urls.size() > 1) {
      LeaveOut(options.urls[primary], result.reason);
    }
  }
  if (primary == options.urls.size()) {
    if (plainUrls.empty()) {
      result = firstFailure;
      return false;
    }
    sources.plainUrl = plainUrls.front();
    sources.plainSize = plain.size;
    for (size_t i = 1; i < plainUrls.size(); ++i) LeaveOut(plainUrls[i], "one plain stream is enough");
    return true;
  }
  for (const std::string& url : plainUrls) LeaveOut(url, "it does not serve byte ranges");
  sources.url = options.urls[primary];
  if (primary == 0) sources.addresses = PinnedAddresses(options.ips);
  const uint64_t size = options.sizeGiven ? options.size : result.size;
  for (size_t i = primary + 1; i < options.urls.size(); ++i) {
    const ProbeResult mirror = CSourceProbe(options.urls[i], ProbeSettingsOf(options, deadline)).Probe("");
    std::string why = mirror.plain ? std::string("it does not serve byte ranges") : mirror.reason;
    if (mirror.ok && mirror.size != 0 && size != 0 && mirror.size != size) {
      why = FormatA("its file has %llu bytes, not %llu", static_cast<unsigned long long>(mirror.size),
                    static_cast<unsigned long long>(size));
    } else if (mirror.ok) {
      sources.mirrors.push_back(options.urls[i]);
      continue;
    }
    LeaveOut(options.urls[i], why);
  }
  return true;
}

// A source that answers the probe now: why the engine dropped it during the download.
std::string AnswersNow(const std::string& url, const std::string& address) {
  const std::vector<SourceFailure>& failures = g_outcome.sourceFailures;
  const auto last = std::find_if(failures.rbegin(), failures.rend(),
                                 [&](const SourceFailure& f) { return f.url == url && f.address == address; });
  if (last == failures.rend()) return "answers now (it failed during the download)";
  return "answers now, but failed during the download: " + DescribeSourceFailure(last->et, last->ec);
}

// After the engine gave up on every source: why each of them fails now.
std::string SourceReasons(const GetOptions& options, const Sources& sources, int& exitCode) {
  const ProbeSettings settings = ProbeSettingsOf(options, Clock::now() + std::chrono::hours(1));
  std::vector<std::pair<std::string, std::string>> tried = {{sources.url, ""}};  // URL, pinned address
  for (const std::string& address : sources.addresses) tried.push_back({sources.url, address});
  for (const std::string& mirror : sources.mirrors) tried.push_back({mirror, ""});
  std::string text = "every source failed:";
  exitCode = kGetExitNetwork;
  for (const auto& [url, address] : tried) {
    const ProbeResult r = CSourceProbe(url, settings).Probe(address);
    if (!r.ok && r.exitCode == kGetExitHttp) exitCode = kGetExitHttp;
    const std::string name = !address.empty()     ? address
                             : url == sources.url ? std::string("by name")
                                                  : StripUrlCredentials(url);
    text += "\n  " + name + ": " + (r.ok ? AnswersNow(url, address) : r.reason);
  }
  return text;
}

void OnProgress(uint64_t, uint64_t total, uint64_t completed, uint32_t speed) {
  // No status line for a run its probe may still call off at once.
  if (g_progressHeldBy != nullptr && g_progressHeldBy->Pending() && completed == 0) return;
  const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(g_out);
  if (g_progress) g_progress->Update(total, completed, speed, task != nullptr ? task->SourceCount() : 0);
}

void OnNotice(uint64_t, const std::string& line) {
  if (g_progress) g_progress->Note(line);
}

void OnCompleted(uint64_t, int32_t et, int32_t ec, const std::string& md5) {
  g_outcome = {true, et, ec, md5, {}, {}};
  // The task is still listed while its completion is told.
  if (const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTaskByPath(g_out)) {
    g_outcome.fileError = task->FileError();
    g_outcome.sourceFailures = task->SourceFailures();
    g_outcome.completed = task->GetCompletedSize();
    g_outcome.size = task->ExpectedSize();
  }
  platform::QuitMessageLoop(0);
}

// The bytes the resume record of the output says are already there, read as the engine
// reads it; 0 without a record the engine would resume from.
uint64_t ResumedBytes(const GetOptions& options) {
  const CTaskFiles files(GetParentDir(options.out), GetFileName(options.out));
  CTaskMetaFile meta;
  TaskRecordFields fields;
  TaskDownloadLog earlier(nullptr);
  if (options.size == 0 ||
      !ReadResumableRecord(files, options.size, options.md5, meta, fields, earlier, g_blocks != nullptr)) {
    return 0;
  }
  return options.size - std::min<uint64_t>(MissingUpTo(fields.gaps, options.size - 1), options.size);
}

// Moves a file that fails a check aside, so that it is never left under the name of a
// good one; says where it went.
std::string PutAside(const std::string& out) {
  const std::string aside = out + ".bad";
  if (std::rename(out.c_str(), aside.c_str()) == 0) return "moved to " + aside;
  DeleteFileIfExists(out);
  return "removed";
}

int RejectMismatch(const std::string& out, const std::string& digest, const std::string& expected) {
  const std::string where = PutAside(out);
  return Fail(kGetExitVerification,
              "the file does not match --md5 (got " + digest + ", expected " + expected + "); " + where, http::kUser,
              kGetCodeMd5Mismatch);
}

int RejectOutput(const std::string& out, const std::string& check, int32_t code) {
  const std::string where = PutAside(out);
  return Fail(kGetExitVerification, "the file does not match " + check + "; " + where, http::kUser, code);
}

extern "C" void OnStopSignal(int signalNumber) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signalNumber);
}

// A plain stream from a server without ranges: nothing of it can be resumed.
int RunPlainDownload(GetOptions& options, const Sources& sources, Clock::time_point deadline, Found found,
                     CProgressLine& progress) {
  if (options.sizeGiven && sources.plainSize != 0 && sources.plainSize != options.size) {
    return Fail(kGetExitUsage,
                FormatA("the server's file has %llu bytes, not the %llu of %s",
                        static_cast<unsigned long long>(sources.plainSize),
                        static_cast<unsigned long long>(options.size), options.sizeFrom.c_str()),
                http::kUser, kTaskCodeBadSize);
  }
  const uint64_t size = options.sizeGiven ? options.size : sources.plainSize;
  if (found == Found::kForeign) {
    std::error_code ec;
    if (!std::filesystem::remove(options.out, ec)) {
      return Fail(kGetExitFileSystem, "cannot replace " + options.out + ": " + ec.message(), http::kSys, ec.value());
    }
  }
  // The transfer runs on this thread: a signal only raises the flag it looks at.
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);

  ProbeSettings settings = ProbeSettingsOf(options, deadline);
  if (options.maxTimeMs == 0) settings.timeoutMs = 0;
  const auto started = Clock::now();
  const PlainOutcome outcome =
      CPlainDownload(sources.plainUrl, settings, options.limitRate, g_signal).Run(options.out, size, progress);
  if (outcome.interrupted) {
    progress.Break();
    std::fprintf(stderr, "interrupted (signal %d); the server does not serve byte ranges, so a new run starts over\n",
                 g_signal.load());
    std::fprintf(stderr, "et=3 ec=%d\n", 128 + g_signal.load());
    return 128 + g_signal.load();
  }
  if (outcome.et == http::kCurl && outcome.ec == CURLE_OPERATION_TIMEDOUT && options.maxTimeMs != 0 &&
      Clock::now() >= deadline - std::chrono::milliseconds(50)) {
    return TimeLimitReached(options);
  }
  if (outcome.exitCode != kGetExitOk) return Fail(outcome.exitCode, outcome.reason, outcome.et, outcome.ec);
  if (!options.md5.empty()) {
    std::string digest;
    if (!MD5::OfFile(options.out, digest) || ToLower(digest) != options.md5) {
      return RejectMismatch(options.out, digest, options.md5);
    }
  }
  if (!options.sha256.empty() || g_blocks) {
    // A plain stream is checked after it has landed, like its MD5.
    std::string failed;
    if (!OutputMatches(options, g_blocks.get(), g_signal, failed) || !failed.empty()) {
      return RejectOutput(options.out, failed.empty() ? std::string("its checks (it cannot be read)") : failed,
                          failed == "--sha256" ? kTaskCodeSha256Mismatch : kTaskCodeBadBlocks);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  progress.Summary(outcome.bytes, outcome.bytes, seconds, 1);
  std::fprintf(stderr, "et=0 ec=0\n");
  return kGetExitOk;
}

// A size above this process's file-size limit (ulimit -f): a limit of the file system
// here, told the same way whether the size came from --size or from the server.
int FailOverFileSizeLimit(const GetOptions& options, uint64_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur) return -1;
  return Fail(
      kGetExitFileSystem,
      FormatA("%s cannot hold %llu bytes: files here are limited to %llu bytes (ulimit -f)", options.out.c_str(),
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit.rlim_cur)),
      http::kSys, EFBIG);
}

// --blocks: the list is read and held against --size before any request; without
// --size it gives the size. -1 when it can be used (or none is given).
int LoadBlockList(GetOptions& options) {
  if (options.blocksFile.empty()) return -1;
  auto list = std::make_shared<CBlockList>();
  std::string error;
  if (!list->Load(options.blocksFile, error)) {
    return Fail(kGetExitUsage, "--blocks " + options.blocksFile + ": " + error, http::kSys, EINVAL);
  }
  if (options.sizeGiven && list->FileSize() != options.size) {
    return Fail(
        kGetExitUsage,
        FormatA("--blocks %s describes %llu bytes, not the %llu of --size", options.blocksFile.c_str(),
                static_cast<unsigned long long>(list->FileSize()), static_cast<unsigned long long>(options.size)),
        http::kUser, kTaskCodeBadSize);
  }
  options.size = list->FileSize();
  options.sizeGiven = true;
  options.sizeFrom = "--blocks " + options.blocksFile;
  g_blocks = std::move(list);
  return -1;
}

// What the probe's answer means for the run: -1 when the engine may download, otherwise
// the exit status of a failure told or of the plain stream run instead.
int AfterProbe(bool chosen, const ProbeResult& probe, GetOptions& options, const Sources& sources,
               Clock::time_point deadline, Found found, CProgressLine& progress) {
  if (!chosen) {
    if (options.maxTimeMs != 0 && Clock::now() >= deadline) return TimeLimitReached(options);
    return Fail(probe.exitCode, probe.reason, probe.et, probe.ec);
  }
  if (!sources.plainUrl.empty()) return RunPlainDownload(options, sources, deadline, found, progress);
  if (!options.sizeGiven) {
    if (probe.size == 0) {
      return Fail(kGetExitHttp, "the server does not say how big the file is; pass --size", http::kUser,
                  kTaskCodeNoSource);
    }
    if (const int failed = FailOverFileSizeLimit(options, probe.size); failed >= 0) return failed;
    if (!CTaskFiles::IsStorableSize(probe.size)) {
      return Fail(kGetExitHttp,
                  "the server announces " + (probe.announced.empty() ? std::to_string(probe.size) : probe.announced) +
                      " bytes, more than a file can hold here",
                  http::kUser, kTaskCodeBadSize);
    }
    options.size = probe.size;
  } else if (probe.size != 0 && probe.size != options.size) {
    // Every range answer would name another total and be refused; say so at once.
    return Fail(
        kGetExitUsage,
        FormatA("the server's file has %llu bytes, not the %llu of %s", static_cast<unsigned long long>(probe.size),
                static_cast<unsigned long long>(options.size), options.sizeFrom.c_str()),
        http::kUser, kTaskCodeBadSize);
  }
  return -1;
}

// A probe beside the engine stops the run when the source cannot serve this file.
bool ProbeStopsTheRun(const ProbeResult& probe, const GetOptions& options) {
  return !probe.ok || (probe.size != 0 && probe.size != options.size);
}

// A fresh download of one URL whose size nobody gave: the engine's first request asks
// for the whole file and its answer names the size, with no probe of its own before it.
bool SizeFromFirstAnswer(const GetOptions& options, Found found) {
  const CTaskFiles files(GetParentDir(options.out), GetFileName(options.out));
  return !options.sizeGiven && options.urls.size() == 1 && found == Found::kNothing && !FileExists(files.DataFile()) &&
         !FileExists(files.RecordFile());
}

// What RunDownload returns when the engine could not learn the size from its first
// answer and nothing has landed: the run starts again behind the probe, which tells why
// (or finds the plain stream).
constexpr int kProbeFirst = -1;

int RunDownload(GetOptions& options, CProgressLine& progress, Clock::time_point started, bool mayAskTheEngine) {
  g_outcome = {};
  g_timedOut = false;
  const auto deadline = started + std::chrono::milliseconds(options.maxTimeMs);
  if (options.sizeGiven) {
    if (const int failed = FailOverFileSizeLimit(options, options.size); failed >= 0) return failed;
  }
  if (options.sizeGiven && !CTaskFiles::IsStorableSize(options.size)) {
    return Fail(kGetExitUsage,
                FormatA("a size of %llu bytes cannot be downloaded into %s",
                        static_cast<unsigned long long>(options.size), options.out.c_str()),
                http::kUser, kTaskCodeBadSize);
  }
  std::string why;
  const Found found = ExistingOutput(options, g_blocks.get(), g_signal, why);
  if (found == Found::kInterrupted) {
    std::fprintf(stderr, "interrupted (signal %d) while checking %s; run again to check it\n", g_signal.load(),
                 Printable(options.out).c_str());
    std::fprintf(stderr, "et=3 ec=%d\n", 128 + g_signal.load());
    return 128 + g_signal.load();
  }
  if (found == Found::kForeign && !options.force) return Fail(kGetExitUsage, why, http::kSys, EEXIST);
  if (found == Found::kUnverified) {
    // Only the size matches: the file is kept, neither fetched again nor called complete.
    progress.Break();
    std::fprintf(stderr, "%s exists with the expected size, not verified (give --md5, --sha256 or a block list)\n",
                 Printable(options.out).c_str());
    std::fprintf(stderr, "et=0 ec=0\n");
    return kGetExitOk;
  }
  if (found == Found::kComplete) {
    const uint64_t size = static_cast<uint64_t>(GetFileSize(options.out));
    progress.Note("already complete: " + options.out + " (" + FormatSize(size, true) + ")");
    std::fprintf(stderr, "et=0 ec=0\n");
    return kGetExitOk;
  }
  Sources sources;
  // With the size known and one URL, the engine need not wait for the probe's two round
  // trips: the probe runs beside it and stops it only when the source cannot serve the
  // file. A file --force replaces is removed only once a probe has vouched for the source.
  const bool probeBeside = options.sizeGiven && options.urls.size() == 1 && found != Found::kForeign;
  const bool sizeFromAnswer = mayAskTheEngine && SizeFromFirstAnswer(options, found);
  if (probeBeside || sizeFromAnswer) {
    sources.url = options.urls.front();
    sources.addresses = PinnedAddresses(options.ips);
  } else {
    ProbeResult probe;
    const bool chosen = ChooseSources(options, deadline, sources, probe);
    if (const int status = AfterProbe(chosen, probe, options, sources, deadline, found, progress); status >= 0) {
      return status;
    }
  }
  if (found == Found::kForeign) {
    // --force: the engine would take a file of the right size as finished.
    std::error_code ec;
    if (!std::filesystem::remove(options.out, ec)) {
      return Fail(kGetExitFileSystem, "cannot replace " + options.out + ": " + ec.message(), http::kSys, ec.value());
    }
  }
  CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  // The first signal cancels the task, so that its record is saved for the next run.
  const platform::TerminationSignals terminationSignals(
      [&options, &queue](int signalNumber) {
        if (g_signal.exchange(signalNumber) != 0) return;
        queue.CancelDownloadFile(options.urls.front(), options.out);
        platform::QuitMessageLoop(0);
      },
      {SIGINT, SIGTERM, SIGHUP});

  if (!terminationSignals.Installed()) {
    return Fail(kGetExitFailed, std::string("signal pipe: ") + std::strerror(errno), http::kSys, errno);
  }

  const uint64_t resumed = ResumedBytes(options);
  if (resumed > 0) progress.Resuming(resumed, options.size);

  InitMainThreadTasks();
  queue.StartEngine();
  queue.SetCallbacks(&OnProgress, &OnCompleted);
  queue.SetNoticeCallback(&OnNotice);
  const platform::TimerId service = platform::SetTimer(500, [&queue] {
    if (CHttpMgr* manager = queue.GetHttpMgr()) manager->ServiceTick();
  });
  // A resized terminal gets its status line drawn again to the new width.
  WatchResizes();
  const platform::TimerId resizeCheck = platform::SetTimer(100, [&progress] {
    if (g_resized.exchange(false)) progress.Resize(CProgressLine::TerminalWidth(STDERR_FILENO));
  });
  platform::TimerId timeLimit = 0;
  if (options.maxTimeMs != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    timeLimit = platform::SetTimer(static_cast<unsigned>(std::max<long long>(left, 1)), [&options, &queue, &timeLimit] {
      platform::KillTimer(timeLimit);
      if (g_outcome.ended || g_signal.load() != 0) return;
      g_timedOut = true;
      queue.CancelDownloadFile(options.urls.front(), options.out);
      platform::QuitMessageLoop(0);
    });
  }
  size_t sourceCount = 0;
  CSideProbe sideProbe;
  std::optional<ProbeResult> stoppedBy;
  if (probeBeside) {
    sideProbe.Start(sources.url, sources.addresses, ProbeSettingsOf(options, deadline),
                    [&options, &queue, &progress, &stoppedBy, resumed](const ProbeResult& probe) {
                      if (!probe.note.empty()) progress.Note("lmxq-get: " + probe.note);
                      if (g_signal.load() != 0 || !ProbeStopsTheRun(probe, options)) return;
                      // Bytes that land say more than a probe that failed beside them.
                      const CDownloadTask* task = queue.FindTaskByPath(options.out);
                      if (task != nullptr && task->GetCompletedSize() > resumed) return;
                      stoppedBy = probe;
                      if (g_outcome.ended) return;
                      queue.CancelDownloadFile(options.urls.front(), options.out);
                      platform::QuitMessageLoop(0);
                    });
    g_progressHeldBy = &sideProbe;
  }
  const SourcePlan plan = PlanSources(sources.url, sources.addresses, sources.mirrors, options.maxSources);
  queue.DownloadFile(options.md5, options.cdnHost, sources.url, plan.taskIps, options.out,
                     sizeFromAnswer ? std::nullopt : std::optional(options.size), 0, options.cdnMinSpeed,
                     options.TransferJson(), TaskChecks{g_blocks, options.sha256});
  if (!g_outcome.ended) {
    if (CDownloadTask* task = queue.FindTaskByPath(options.out)) {
      AddExtraSources(*task, plan.extras);
      sourceCount = task->SourceCount();
    }
    platform::RunMessageLoop();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  platform::KillTimer(timeLimit);
  platform::KillTimer(resizeCheck);
  platform::KillTimer(service);
  // A run the engine gave up on is told as the probe found it, as when the probe ran
  // first: a server that ignores ranges still gets its plain stream.
  const bool engineFailed = g_outcome.ended && (g_outcome.et != 0 || g_outcome.ec != 0);
  // Another run holds the files: that is the answer, whatever a probe would say.
  const bool inUse = engineFailed && g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeFilesInUse;
  if (probeBeside && engineFailed && !inUse && !stoppedBy && g_signal.load() == 0 && g_outcome.completed <= resumed) {
    if (const ProbeResult probe = sideProbe.Wait(); ProbeStopsTheRun(probe, options)) stoppedBy = probe;
  }
  sideProbe.Abandon();
  g_progressHeldBy = nullptr;
  queue.StopEngine();
  ShutdownMainThreadTasks();

  // The engine removed the files of a start that landed nothing while it still held them.
  if (sizeFromAnswer && engineFailed && !inUse && g_outcome.completed == 0 && g_signal.load() == 0) {
    return kProbeFirst;
  }
  if (sizeFromAnswer && g_outcome.ended) options.size = g_outcome.size;

  if (stoppedBy && (!g_outcome.ended || (engineFailed && !inUse))) {
    if (stoppedBy->plain) {
      sources.plainUrl = sources.url;
      sources.plainSize = stoppedBy->size;
    }
    return AfterProbe(stoppedBy->ok || stoppedBy->plain, *stoppedBy, options, sources, deadline, found, progress);
  }

  if (!g_outcome.ended && g_timedOut) return TimeLimitReached(options);
  if (!g_outcome.ended) {
    progress.Break();
    if (resumed >= options.size && options.size > 0) {
      // Nothing was downloaded: the file that is there was only being checked.
      std::fprintf(stderr, "interrupted (signal %d) while checking %s; run again to check it\n", g_signal.load(),
                   Printable(options.out).c_str());
    } else {
      std::fprintf(stderr, "interrupted (signal %d); run again with the same --out to resume\n", g_signal.load());
    }
    std::fprintf(stderr, "et=3 ec=%d\n", 128 + g_signal.load());
    return 128 + g_signal.load();
  }
  if (g_outcome.et != 0 || g_outcome.ec != 0) {
    TaskFailure failure = DescribeTaskFailure(g_outcome.et, g_outcome.ec);
    if (g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeNoSource) {
      failure.reason = SourceReasons(options, sources, failure.exitCode);
    }
    if (g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeFilesInUse) {
      failure.reason = options.out + " is being downloaded by another process";
    }
    if (g_outcome.et == http::kUser && g_outcome.ec == kTaskCodeCreateFileFailed) {
      const TaskFileError& error = g_outcome.fileError;
      failure.reason = DescribeFileError(error.what.empty() ? "data file" : error.what,
                                         error.path.empty() ? options.out + ".lmdt" : error.path, error.error);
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
  if (resumed >= options.size && options.size > 0) {
    progress.Note("already complete: " + options.out + " (" + FormatSize(options.size, true) + ")");
  } else {
    progress.Summary(options.size, options.size - std::min(resumed, options.size), seconds, sourceCount);
  }
  std::fprintf(stderr, "et=0 ec=0\n");
  return kGetExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  GetOptions options = GetOptions::Parse(argc, argv);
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
      break;
  }
  for (const std::string& url : options.urls) {
    if (const std::string bad = GetOptions::CheckUrl(url); !bad.empty()) {
      return Fail(kGetExitUsage, bad, http::kCurl,
                  bad.rfind("unsupported", 0) == 0 ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_URL_MALFORMAT);
    }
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
  if (const int failed = LoadBlockList(options); failed >= 0) return failed;
  // The queue knows tasks by their full path; a relative --out would not match itself.
  options.out = std::filesystem::absolute(options.out).lexically_normal().string();
  g_out = options.out;

  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  CProgressLine progress(stderr,
                         options.quiet ? CProgressLine::Mode::kQuiet
                                       : (terminal ? CProgressLine::Mode::kTerminal : CProgressLine::Mode::kLines),
                         terminal ? CProgressLine::TerminalWidth(STDERR_FILENO) : 0);
  g_progress = &progress;
  const auto started = Clock::now();
  int status = RunDownload(options, progress, started, true);
  if (status == kProbeFirst) status = RunDownload(options, progress, started, false);
  g_progress = nullptr;
  curl_global_cleanup();
#ifndef LMXQ_GET_SANITIZED
  // Everything of ours has ended. What the libraries would still tear down at exit
  // (OpenSSL's tables, their destructors) the end of the process frees for less, which
  // is most of what a small download spends after its last byte.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
  return status;
}
