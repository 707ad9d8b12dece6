// One plain GET into the data file, with progress once a second.
#include "PlainDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CurlHandles.h"
#include "GetExitCode.h"
#include "ProgressLine.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/DownloadTask.h"
#include "downloader/TaskFileLock.h"

namespace {

// Streams one GET through libcurl into a data file and renames it over the target once the byte
// count fits. Run takes the lock, empties the data file, then lets curl drive two callbacks that
// share one Transfer: OnBody writes the bytes and counts them, OnProgress watches the stop flag
// and reports the speed. Both run inside curl_easy_perform, so their fields need no locking. What
// they leave behind, above all writeError, is read after the transfer to decide which failure Run
// returns and whether the data file stays.
struct Transfer {
  int fd = -1;
  uint64_t written = 0;
  int writeError = 0;
  const std::atomic<int>* stop = nullptr;
  CProgressLine* progress = nullptr;
  uint64_t total = 0;
  std::chrono::steady_clock::time_point lastReport;
  uint64_t lastBytes = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* t = static_cast<Transfer*>(context);
  const size_t length = size * count;
  size_t done = 0;
  // write may take just part of the buffer, so the loop goes on from where it stopped; a signal
  // that interrupts it costs nothing but a retry.
  while (done < length) {
    const ssize_t n = ::write(t->fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes sets no errno, so it is recorded as EIO; otherwise writeError
      // would stay 0 and the failure would look like a network one.
      t->writeError = n < 0 ? errno : EIO;
      // Any count other than the length makes curl end the transfer with CURLE_WRITE_ERROR.
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  t->written += length;
  return length;
}

int OnProgress(void* context, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(context);
  // A return other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK, which Run reads as an
  // interruption. Curl also calls this while no data moves, so a stalled server does not block a
  // stop.
  if (t->stop->load() != 0) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now - t->lastReport >= std::chrono::seconds(1)) {
    const double seconds = std::chrono::duration<double>(now - t->lastReport).count();
    // Measured over the real gap, not a nominal second: 3,000,000 new bytes in 1.5 s give
    // 2,000,000 per second.
    const uint32_t speed = static_cast<uint32_t>(static_cast<double>(t->written - t->lastBytes) / seconds);
    // The caller's size wins over curl's; when both are 0 the total stays unknown.
    const uint64_t known = t->total != 0 ? t->total : static_cast<uint64_t>(total);
    t->progress->Update(known, t->written, speed, 1);
    t->lastReport = now;
    t->lastBytes = t->written;
  }
  return 0;
}

PlainOutcome Failed(int exitCode, std::string reason, int32_t et, int32_t ec) {
  PlainOutcome outcome;
  outcome.exitCode = exitCode;
  outcome.reason = std::move(reason);
  outcome.et = et;
  outcome.ec = ec;
  return outcome;
}

}  // namespace

PlainOutcome CPlainDownload::Run(const std::string& out, uint64_t size, CProgressLine& progress) const {
  const std::string data = out + ".lmdt";
  TaskFileLock lock;
  // Taken before the data file is looked at or truncated, since O_TRUNC below would wipe what
  // another process is writing.
  if (lock.Acquire(data + ".lock") != TaskFileLock::Result::kHeld) {
    return Failed(kGetExitFileSystem, out + " is being downloaded by another process", http::kUser,
                  kTaskCodeFilesInUse);
  }
  if (::access(data.c_str(), F_OK) == 0 || ::access((data + ".lmmt").c_str(), F_OK) == 0) {
    progress.Note("the server does not serve byte ranges: starting over");
  }
  ::unlink((data + ".lmmt").c_str());
  Transfer t;
  // O_NOFOLLOW makes the open fail when the data path itself is a symbolic link, so a link's
  // target is not truncated.
  t.fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    return Failed(kGetExitFileSystem, "cannot create " + data + ": " + std::strerror(errno), http::kSys, errno);
  }
  // Nothing of a failed stream can be resumed: it goes while the lock is still held. A
  // stopped one stays, so that the next run can say that it starts over.
  struct Discard {
    // A reference, so the path string has to outlive this guard. The guard is declared after both
    // the string and the lock and is therefore destroyed before them.
    const std::string& path;
    bool keep = false;
    ~Discard() {
      if (!keep) ::unlink(path.c_str());
    }
  } discard{data};
  t.stop = &stop_;
  t.progress = &progress;
  t.total = size;
  t.lastReport = std::chrono::steady_clock::now();

  CurlEasyHandle easy(curl_easy_init());
  CURL* e = easy.get();
  CurlList headers;
  for (const std::string& header : settings_.headers) {
    // Append returns the head of the list, which is the old head unless the list was empty. The
    // old pointer is released first, because reset would otherwise free the list it has just been
    // given. A null return leaves the list as it was.
    curl_slist* next = curl_slist_append(headers.get(), header.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  }
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR, so the error page
  // does not land in the data file.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  const std::string agent = settings_.userAgent.empty() ? std::string("HTTP-LMXQ-1.0") : settings_.userAgent;
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
  if (settings_.timeoutMs != 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeoutMs));
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (limitRate_ != 0) curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limitRate_));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Curl calls the progress function only with this set to 0; without it neither the stop flag nor
  // the reports would work.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  const std::string ca = platform::Settings::Current().CaBundle();
  if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());

  const CURLcode code = curl_easy_perform(e);
  // Closed before any result is judged, because close can still report a write that failed late.
  const int closed = ::close(t.fd);
  PlainOutcome outcome;
  outcome.bytes = t.written;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Tested first: a stop is no failure, and its outcome keeps the bytes received. The outcomes
  // made by Failed have bytes at 0.
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    discard.keep = true;
    outcome.interrupted = true;
    return outcome;
  }
  // A run that hit the time-out keeps its partial file just as a stopped one does.
  discard.keep = code == CURLE_OPERATION_TIMEDOUT;
  // Comes before the curl codes, since a failed write also shows up there as CURLE_WRITE_ERROR and
  // would be blamed on the network.
  if (t.writeError != 0 || closed != 0) {
    const int error = t.writeError != 0 ? t.writeError : errno;
    return Failed(kGetExitFileSystem, "cannot write " + data + ": " + std::strerror(error), http::kSys, error);
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    return Failed(kGetExitHttp, FormatA("HTTP %ld from %s", status, GetHostFromUrl(url_).c_str()), http::kHttp,
                  static_cast<int32_t>(status));
  }
  if (code != CURLE_OK) {
    const std::string text = *detail != '\0' ? detail : curl_easy_strerror(code);
    return Failed(kGetExitNetwork, StripUrlCredentials(text) + FormatA(" (curl %d)", int(code)), http::kCurl, code);
  }
  if (size != 0 && t.written != size) {
    return Failed(kGetExitNetwork,
                  FormatA("the server sent %llu bytes, not %llu", static_cast<unsigned long long>(t.written),
                          static_cast<unsigned long long>(size)),
                  http::kUser, kTaskCodeBadSize);
  }
  // After a successful rename the guard still unlinks the data path, but that name is gone by then
  // and the finished file is not touched.
  if (std::rename(data.c_str(), out.c_str()) != 0) {
    discard.keep = true;  // the whole file: a new run need not fetch it again
    return Failed(kGetExitFileSystem, "cannot move " + data + " to " + out + ": " + std::strerror(errno), http::kSys,
                  errno);
  }
  return outcome;
}
