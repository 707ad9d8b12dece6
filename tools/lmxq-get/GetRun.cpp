// The steps of one run of lmxq-get.
#include "GetRun.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "PlainDownload.h"
#include "Printable.h"
#include "ProgressLine.h"
#include "StdoutStream.h"
#include "TaskFailure.h"
#include "UrlProbes.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/Sha256.h"
#include "downloader/TaskCodes.h"
#include "downloader/TaskFiles.h"

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int signalNumber) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signalNumber);
}

// A transfer on this thread: a signal only raises the flag it looks at.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

// The SHA-256 of a file in lower-case hex; "" when it cannot be read.
std::string Sha256OfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  Sha256 sha256;
  std::vector<char> chunk(1 << 20);
  ssize_t n = 0;
  while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) sha256.Update(chunk.data(), static_cast<size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : sha256.FinishHex();
}

// "127.0.0.1:8080": where a source's connections go (its pinned address, or its host).
std::string PeerOf(const std::string& url, const std::string& address) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) return StripUrlCredentials(url);
  const int port = parts.port > 0 ? parts.port : (parts.scheme == "https" ? 443 : 80);
  return FormatA("%s:%d", (address.empty() ? parts.host : address).c_str(), port);
}

const SourceFailure* LastFailureOf(const EngineOutcome& outcome, const std::string& url, const std::string& address) {
  const std::vector<SourceFailure>& failures = outcome.sourceFailures;
  const auto last = std::find_if(failures.rbegin(), failures.rend(),
                                 [&](const SourceFailure& f) { return f.url == url && f.address == address; });
  return last == failures.rend() ? nullptr : &*last;
}

bool TimedOut(const SourceFailure& failure) {
  return failure.et == http::kCurl && failure.ec == CURLE_OPERATION_TIMEDOUT;
}

// Every source the engine tried timed out: asking them again would only take as long
// once more, so the run tells what it saw.
bool EverySourceTimedOut(const EngineOutcome& outcome) {
  return !outcome.sourceFailures.empty() &&
         std::all_of(outcome.sourceFailures.begin(), outcome.sourceFailures.end(), TimedOut);
}

RunResult TimeLimitReached(const GetOptions& options) {
  return RunResult::Failure(
      kGetExitNetwork,
      FormatA("time limit reached (--max-time %.3g s); run again to resume", options.maxTimeMs / 1000.0), http::kCurl,
      CURLE_OPERATION_TIMEDOUT);
}

// A size above this process's file-size limit (ulimit -f): a limit of the file system
// here, told the same way whether the size came from --size or from the server.
std::optional<RunResult> OverFileSizeLimit(const std::string& out, uint64_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur) {
    return std::nullopt;
  }
  return RunResult::Failure(
      kGetExitFileSystem,
      FormatA("%s cannot hold %llu bytes: files here are limited to %llu bytes (ulimit -f)", out.c_str(),
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit.rlim_cur)),
      http::kSys, EFBIG);
}

RunResult SizesDiffer(uint64_t served, const GetOptions& options) {
  return RunResult::Failure(
      kGetExitUsage,
      FormatA("the server's file has %llu bytes, not the %llu of %s", static_cast<unsigned long long>(served),
              static_cast<unsigned long long>(options.size), options.sizeFrom.c_str()),
      http::kUser, kTaskCodeBadSize);
}

// Moves a file that fails a check aside, so that it is never left under the name of a
// good one; says where it went.
std::string PutAside(const std::string& out) {
  const std::string aside = out + ".bad";
  if (std::rename(out.c_str(), aside.c_str()) == 0) return "moved to " + aside;
  DeleteFileIfExists(out);
  return "removed";
}

}  // namespace

std::atomic<int>& StopSignal() { return g_signal; }

CGetRun::CGetRun(GetOptions& options, CProgressLine& progress, std::shared_ptr<const CBlockList> blocks)
    : options_(options), progress_(progress), blocks_(std::move(blocks)) {}

CGetRun::~CGetRun() = default;

void CGetRun::Note(const std::string& line) { progress_.Note(line); }

RunResult CGetRun::Run() {
  started_ = Clock::now();
  deadline_ = started_ + std::chrono::milliseconds(options_.maxTimeMs);
  if (Step done = Prepare()) return *done;
  if (SizeFromFirstAnswer()) {
    if (Step told = RunEngineFirst()) return *told;
  }
  // With the size known and one URL, the engine need not wait for the probe's two round
  // trips: the probe runs beside it and stops it only when the source cannot serve the
  // file. A file --force replaces is removed only once a probe has vouched for the source.
  const bool probeBeside = options_.sizeGiven && options_.urls.size() == 1 && found_ != Found::kForeign;
  if (probeBeside) {
    sources_.url = options_.urls.front();
    sources_.addresses = PinnedAddresses(options_.ips);
  } else if (Step done = ChooseSources()) {
    return *done;
  }
  if (Step failed = ReplaceForeignOutput()) return *failed;
  EngineOutcome outcome;
  if (Step failed = StartEngine(probeBeside, false, outcome)) return *failed;
  EndMirrorProbes();
  return Conclude(outcome);
}

void CGetRun::EndMirrorProbes() {
  if (probes_ == nullptr) return;
  probes_->Abandon();
  for (size_t i : sources_.pending) {
    ProbeResult mirror;
    // A probe stopped here has nothing to tell; one that failed on its own says why its
    // mirror was left out.
    if (!probes_->Answered(i, mirror) || (mirror.et == http::kCurl && mirror.ec == CURLE_ABORTED_BY_CALLBACK)) continue;
    if (const std::string why = MirrorRefusal(mirror, options_.size); !why.empty()) {
      Note(LeftOutLine(options_.urls[i], why));
    }
  }
  sources_.pending.clear();
}

CGetRun::Step CGetRun::Prepare() {
  if (options_.sizeGiven) {
    if (Step failed = OverFileSizeLimit(options_.out, options_.size)) return failed;
    if (!CTaskFiles::IsStorableSize(options_.size)) {
      return RunResult::Failure(
          kGetExitUsage,
          FormatA("a size of %llu bytes cannot be downloaded into %s", static_cast<unsigned long long>(options_.size),
                  Printable(options_.out).c_str()),
          http::kUser, kTaskCodeBadSize);
    }
  }
  if (options_.out == "-") return PrepareStandardOutput();
  std::string why;
  found_ = ExistingOutput(options_, blocks_.get(), g_signal, why);
  switch (found_) {
    case Found::kInterrupted:
      return RunResult::Interrupted(
          g_signal.load(), FormatA("interrupted (signal %d) while checking %s; run again to check it", g_signal.load(),
                                   Printable(options_.out).c_str()));
    case Found::kForeign:
      if (!options_.force) return RunResult::Failure(kGetExitUsage, why, http::kSys, EEXIST);
      return std::nullopt;
    case Found::kUnverified:
      // Only the size matches: the file is kept, neither fetched again nor called complete.
      Note(Printable(options_.out) +
           " exists with the expected size, not verified (give --md5, --sha256 or a block list)");
      return RunResult::Ok();
    case Found::kComplete:
      Note("already complete: " + Printable(options_.out) + " (" +
           FormatSize(static_cast<uint64_t>(GetFileSize(options_.out)), true) + ")");
      return RunResult::Ok();
    case Found::kNothing:
      break;
  }
  return std::nullopt;
}

CGetRun::Step CGetRun::PrepareStandardOutput() {
  // A reader that goes away is a failed write, told like any other, not a silent death
  // that would leave the spool behind.
  ::signal(SIGPIPE, SIG_IGN);
  stream_ = std::make_unique<CStdoutStream>(STDOUT_FILENO);
  int error = 0;
  if (!stream_->Create("stdout", error)) {
    return RunResult::Failure(kGetExitFileSystem, std::string("cannot make a spool folder: ") + std::strerror(error),
                              http::kSys, error);
  }
  options_.out = stream_->SpoolPath();
  return std::nullopt;
}

bool CGetRun::SizeFromFirstAnswer() const {
  const CTaskFiles files(GetParentDir(options_.out), GetFileName(options_.out));
  return !options_.sizeGiven && options_.urls.size() == 1 && found_ == Found::kNothing &&
         !FileExists(files.DataFile()) && !FileExists(files.RecordFile());
}

CGetRun::Step CGetRun::StartEngine(bool probeBeside, bool sizeFromAnswer, EngineOutcome& outcome) {
  EnginePlan plan;
  plan.probeBeside = probeBeside;
  plan.sizeFromAnswer = sizeFromAnswer;
  plan.started = started_;
  plan.deadline = deadline_;
  plan.probes = probes_.get();
  plan.stream = stream_.get();
  CEngineRun engine(options_, progress_, g_signal, blocks_);
  std::string failure;
  outcome = engine.Run(sources_, plan, failure);
  if (failure.empty()) return std::nullopt;
  return RunResult::Failure(kGetExitFailed, failure, http::kSys, errno);
}

CGetRun::Step CGetRun::RunEngineFirst() {
  sources_.url = options_.urls.front();
  sources_.addresses = PinnedAddresses(options_.ips);
  EngineOutcome outcome;
  if (Step failed = StartEngine(false, true, outcome)) return failed;
  // An answer that could not name the size, with nothing landed: the run starts again
  // behind the probe, which tells why (or finds the plain stream). Not when another
  // run holds the output, nor when every source timed out (a second attempt would only
  // take as long again). The engine removed the files of a start that landed nothing
  // while it still held them.
  const bool inUse = outcome.et == http::kUser && outcome.ec == kTaskCodeFilesInUse;
  if (outcome.Failed() && outcome.completed == 0 && g_signal.load() == 0 && !inUse && !EverySourceTimedOut(outcome)) {
    sources_ = {};
    return std::nullopt;
  }
  if (outcome.ended) options_.size = outcome.size;
  return Conclude(outcome);
}

CGetRun::Step CGetRun::ChooseSources() {
  probes_ =
      std::make_unique<CUrlProbes>(options_.urls, PinnedAddresses(options_.ips), ProbeSettingsOf(options_, deadline_));
  ProbeResult probe;
  std::vector<std::string> leftOut;
  const bool chosen = ::ChooseSources(options_, *probes_, sources_, probe, leftOut);
  if (chosen && !probe.note.empty()) Note("lmxq-get: " + probe.note);
  for (const std::string& line : leftOut) Note(line);
  return AfterProbe(chosen, probe);
}

CGetRun::Step CGetRun::AfterProbe(bool chosen, const ProbeResult& probe) {
  if (!chosen) {
    if (options_.maxTimeMs != 0 && Clock::now() >= deadline_) return TimeLimitReached(options_);
    return RunResult::Failure(probe.exitCode, probe.reason, probe.et, probe.ec);
  }
  if (!sources_.plainUrl.empty()) return RunPlain();
  return CheckProbedSize(probe);
}

CGetRun::Step CGetRun::CheckProbedSize(const ProbeResult& probe) {
  if (options_.sizeGiven) {
    // Every range answer would name another total and be refused; say so at once.
    if (probe.size != 0 && probe.size != options_.size) return SizesDiffer(probe.size, options_);
    return std::nullopt;
  }
  if (probe.size == 0) {
    return RunResult::Failure(kGetExitHttp, "the server does not say how big the file is; pass --size", http::kUser,
                              kTaskCodeNoSource);
  }
  if (Step failed = OverFileSizeLimit(options_.out, probe.size)) return failed;
  if (!CTaskFiles::IsStorableSize(probe.size)) {
    return RunResult::Failure(kGetExitHttp,
                              "the server announces " +
                                  (probe.announced.empty() ? std::to_string(probe.size) : probe.announced) +
                                  " bytes, more than a file can hold here",
                              http::kUser, kTaskCodeBadSize);
  }
  options_.size = probe.size;
  return std::nullopt;
}

CGetRun::Step CGetRun::ReplaceForeignOutput() {
  if (found_ != Found::kForeign) return std::nullopt;
  // --force: the engine would take a file of the right size as finished.
  std::error_code ec;
  if (!std::filesystem::remove(options_.out, ec)) {
    return RunResult::Failure(kGetExitFileSystem, "cannot replace " + options_.out + ": " + ec.message(), http::kSys,
                              ec.value());
  }
  found_ = Found::kNothing;
  return std::nullopt;
}

RunResult CGetRun::RunPlain() {
  if (options_.sizeGiven && sources_.plainSize != 0 && sources_.plainSize != options_.size) {
    return SizesDiffer(sources_.plainSize, options_);
  }
  const uint64_t size = options_.sizeGiven ? options_.size : sources_.plainSize;
  if (Step failed = ReplaceForeignOutput()) return *failed;
  CatchStopSignals();
  ProbeSettings settings = ProbeSettingsOf(options_, deadline_);
  if (options_.maxTimeMs == 0) settings.timeoutMs = 0;
  const auto started = Clock::now();
  const PlainOutcome outcome =
      CPlainDownload(sources_.plainUrl, settings, options_.limitRate, g_signal).Run(options_.out, size, progress_);
  if (outcome.interrupted) {
    const int signalNumber = g_signal.load();
    return RunResult::Interrupted(
        signalNumber, FormatA("interrupted (signal %d); the server does not serve byte ranges, so a new run of %s "
                              "starts over",
                              signalNumber, Shown().c_str()));
  }
  if (outcome.et == http::kCurl && outcome.ec == CURLE_OPERATION_TIMEDOUT && options_.maxTimeMs != 0 &&
      Clock::now() >= deadline_ - std::chrono::milliseconds(50)) {
    return TimeLimitReached(options_);
  }
  if (outcome.exitCode != kGetExitOk) {
    return RunResult::Failure(outcome.exitCode, outcome.reason, outcome.et, outcome.ec);
  }
  return CheckPlainOutput(outcome.bytes, std::chrono::duration<double>(Clock::now() - started).count());
}

RunResult CGetRun::CheckPlainOutput(uint64_t bytes, double seconds) {
  if (stream_ != nullptr && !stream_->Finish(options_.out, bytes)) return OutputFailed();
  if (!options_.md5.empty()) {
    std::string digest;
    if (!MD5::OfFile(options_.out, digest) || ToLower(digest) != options_.md5) return RejectMd5(digest);
  }
  if (!options_.sha256.empty() || blocks_) {
    // A plain stream is checked after it has landed, like its MD5.
    std::string failed;
    if (!OutputMatches(options_, blocks_.get(), g_signal, failed) || !failed.empty()) {
      return RejectOutput(failed.empty() ? std::string("its checks (it cannot be read)") : failed,
                          failed == "--sha256" ? kTaskCodeSha256Mismatch : kTaskCodeBadBlocks);
    }
  }
  progress_.Summary(bytes, bytes, seconds, 1);
  return RunResult::Ok();
}

RunResult CGetRun::Conclude(const EngineOutcome& outcome) {
  if (outcome.stoppedBy && (!outcome.ended || outcome.Failed())) {
    if (outcome.stoppedBy->plain) {
      sources_.plainUrl = sources_.url;
      sources_.plainSize = outcome.stoppedBy->size;
    }
    const ProbeResult& probe = *outcome.stoppedBy;
    if (Step told = AfterProbe(probe.ok || probe.plain, probe)) return *told;
  }
  if (outcome.outputFailed) return OutputFailed();
  if (!outcome.ended && outcome.timedOut) return TimeLimitReached(options_);
  if (!outcome.ended) return ConcludeInterrupted(outcome);
  if (outcome.Failed()) return ConcludeFailure(outcome);
  return ConcludeSuccess(outcome);
}

RunResult CGetRun::ConcludeInterrupted(const EngineOutcome& outcome) {
  const int signalNumber = g_signal.load();
  if (stream_ != nullptr) {
    return RunResult::Interrupted(
        signalNumber, FormatA("interrupted (signal %d) after %llu bytes to standard output; nothing of it is kept",
                              signalNumber, static_cast<unsigned long long>(stream_->Sent())));
  }
  if (outcome.resumed >= options_.size && options_.size > 0) {
    // Nothing was downloaded: the file that is there was only being checked.
    return RunResult::Interrupted(
        signalNumber, FormatA("interrupted (signal %d) while checking %s; run again to check it", signalNumber,
                              Printable(options_.out).c_str()));
  }
  return RunResult::Interrupted(
      signalNumber, FormatA("interrupted (signal %d); run again with -o %s to resume", signalNumber, Shown().c_str()));
}

RunResult CGetRun::ConcludeFailure(const EngineOutcome& outcome) {
  TaskFailure failure = DescribeTaskFailure(outcome.et, outcome.ec);
  if (outcome.et == http::kUser) {
    switch (outcome.ec) {
      case kTaskCodeNoSource:
        failure.reason = SourceReasons(outcome, failure.exitCode);
        break;
      case kTaskCodeFilesInUse:
        failure.reason = Shown() + " is being downloaded by another process";
        break;
      case kTaskCodeCreateFileFailed: {
        const TaskFileError& error = outcome.fileError;
        failure.reason = DescribeFileError(error.what.empty() ? "data file" : error.what,
                                           error.path.empty() ? options_.out + ".lmdt" : error.path, error.error);
        break;
      }
      case kTaskCodeSha256Mismatch: {
        const std::string data = CTaskFiles(GetParentDir(options_.out), GetFileName(options_.out)).DataFile();
        const std::string got = Sha256OfFile(data);
        // As with --md5, standard output gets the whole file before the failure is told.
        if (stream_ != nullptr) stream_->Finish(data, options_.size);
        failure.reason = "the file does not match --sha256 (got " + (got.empty() ? std::string("unreadable") : got) +
                         ", expected " + options_.sha256 + ")" +
                         (stream_ != nullptr ? std::string() : "; a new run downloads it again");
        break;
      }
      default:
        break;
    }
  }
  return RunResult::Failure(failure.exitCode, failure.reason, outcome.et, outcome.ec);
}

RunResult CGetRun::ConcludeSuccess(const EngineOutcome& outcome) {
  if (stream_ != nullptr && !stream_->Finish(options_.out, options_.size)) return OutputFailed();
  if (!options_.md5.empty()) {
    // The engine hashed the file while it landed; read it again only when it could not.
    std::string digest = outcome.md5;
    if ((digest.empty() && !MD5::OfFile(options_.out, digest)) || ToLower(digest) != ToLower(options_.md5)) {
      return RejectMd5(digest);
    }
  }
  if (outcome.resumed >= options_.size && options_.size > 0) {
    Note("already complete: " + Printable(options_.out) + " (" + FormatSize(options_.size, true) + ")");
  } else {
    progress_.Summary(options_.size, options_.size - std::min(outcome.resumed, options_.size), outcome.seconds,
                      outcome.sourceCount);
  }
  return RunResult::Ok();
}

RunResult CGetRun::OutputFailed() const {
  const int error = stream_ != nullptr && stream_->Error() != 0 ? stream_->Error() : EIO;
  return RunResult::Failure(kGetExitFileSystem, std::string("cannot write to standard output: ") + std::strerror(error),
                            http::kSys, error);
}

RunResult CGetRun::RejectMd5(const std::string& digest) {
  // What went to standard output cannot be taken back; its spool goes with the run.
  const std::string where = stream_ != nullptr ? std::string() : "; " + PutAside(options_.out);
  return RunResult::Failure(kGetExitVerification,
                            "the file does not match --md5 (got " + (digest.empty() ? "unreadable" : digest) +
                                ", expected " + options_.md5 + ")" + where,
                            http::kUser, kGetCodeMd5Mismatch);
}

RunResult CGetRun::RejectOutput(const std::string& check, int32_t code) {
  std::string what = check;
  if (check == "--sha256") what += " (got " + Sha256OfFile(options_.out) + ", expected " + options_.sha256 + ")";
  const std::string where = stream_ != nullptr ? std::string() : "; " + PutAside(options_.out);
  return RunResult::Failure(kGetExitVerification, "the file does not match " + what + where, http::kUser, code);
}

std::string CGetRun::Shown() const {
  return stream_ != nullptr ? std::string("standard output") : Printable(options_.out);
}

std::string CGetRun::SourceReasons(const EngineOutcome& outcome, int& exitCode) const {
  const ProbeSettings settings = ProbeSettingsOf(options_, Clock::now() + std::chrono::hours(1));
  std::vector<std::pair<std::string, std::string>> tried = {{sources_.url, ""}};  // URL, pinned address
  for (const std::string& address : sources_.addresses) tried.push_back({sources_.url, address});
  for (const std::string& mirror : sources_.mirrors) tried.push_back({mirror, ""});
  std::string text = "every source failed:";
  exitCode = kGetExitNetwork;
  for (const auto& [url, address] : tried) {
    const std::string name = !address.empty()      ? address
                             : url == sources_.url ? std::string("by name")
                                                   : StripUrlCredentials(url);
    const SourceFailure* last = LastFailureOf(outcome, url, address);
    if (last != nullptr && TimedOut(*last)) {
      // --connect-timeout is the time of one attempt: a source that timed out is not
      // asked again.
      text += "\n  " + name + ": timed out waiting for " + PeerOf(url, address);
      continue;
    }
    const ProbeResult r = CSourceProbe(url, settings).Probe(address);
    if (!r.ok && r.exitCode == kGetExitHttp) exitCode = kGetExitHttp;
    const std::string now =
        last == nullptr ? std::string("answers now (it failed during the download)")
                        : "answers now, but failed during the download: " + DescribeSourceFailure(last->et, last->ec);
    text += "\n  " + name + ": " + (r.ok ? now : r.reason);
  }
  return text;
}
