// lmxq-get: the download engine on the command line. Downloads one file from a URL
// with optional pinned server addresses and a CDN fallback, prints progress on
// standard error once a second, and ends with the line "et=<et> ec=<ec>". An
// interrupted run (Ctrl-C, kill, kill -9) resumes on the next run with the same --out.
#include <curl/curl.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/peer/TaskFiles.h"

namespace {

struct Options {
  std::string url;
  std::string out;
  uint64_t size = 0;
  bool sizeGiven = false;
  std::string md5;
  std::string ips;
  std::string cdnHost;
  uint64_t cdnMinSpeed = 0;
  bool verbose = false;
};

struct Outcome {
  bool ended = false;
  int32_t et = 0;
  int32_t ec = 0;
};

Outcome g_outcome;
std::atomic<int> g_signal{0};

void Usage() {
  std::fprintf(stderr,
               "usage: lmxq-get --url URL --out PATH [--size N] [--md5 HEX] [--ips \"a;b;c\"]\n"
               "                [--cdn-host H] [--cdn-min-speed BYTES] [--verbose]\n");
}

bool ParseUnsigned(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  out = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  enum { kUrl = 1, kOut, kSize, kMd5, kIps, kCdnHost, kCdnMinSpeed, kVerbose };
  static const option kLong[] = {{"url", required_argument, nullptr, kUrl},
                                 {"out", required_argument, nullptr, kOut},
                                 {"size", required_argument, nullptr, kSize},
                                 {"md5", required_argument, nullptr, kMd5},
                                 {"ips", required_argument, nullptr, kIps},
                                 {"cdn-host", required_argument, nullptr, kCdnHost},
                                 {"cdn-min-speed", required_argument, nullptr, kCdnMinSpeed},
                                 {"verbose", no_argument, nullptr, kVerbose},
                                 {nullptr, 0, nullptr, 0}};
  int c = 0;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case kUrl:
        o.url = optarg;
        break;
      case kOut:
        o.out = optarg;
        break;
      case kSize:
        if (!ParseUnsigned(optarg, o.size)) return false;
        o.sizeGiven = true;
        break;
      case kMd5:
        o.md5 = optarg;
        break;
      case kIps:
        o.ips = optarg;
        break;
      case kCdnHost:
        o.cdnHost = optarg;
        break;
      case kCdnMinSpeed:
        if (!ParseUnsigned(optarg, o.cdnMinSpeed)) return false;
        break;
      case kVerbose:
        o.verbose = true;
        break;
      default:
        return false;
    }
  }
  return optind == argc && !o.url.empty() && !o.out.empty();
}

// The size announced for the URL (a HEAD request), 0 when unknown.
uint64_t QuerySize(const std::string& url) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "HTTP-LMXQ-1.0");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 5L);
  const std::string ca = platform::Settings::Current().CaBundle();
  if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  curl_off_t length = -1;
  long status = 0;
  if (curl_easy_perform(easy) == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  }
  curl_easy_cleanup(easy);
  return (status == 200 && length > 0) ? static_cast<uint64_t>(length) : 0;
}

void OnProgress(uint64_t, uint64_t total, uint64_t completed, uint32_t speed) {
  std::fprintf(stderr, "progress total=%llu completed=%llu speed=%u (%s/s)\n", static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(completed), speed, FormatSize(speed, true).c_str());
}

void OnCompleted(uint64_t, int32_t et, int32_t ec) {
  g_outcome = {true, et, ec};
  platform::QuitMessageLoop(0);
}

// Written by the signal handler, read by the main loop: a cancel is seen at once without
// the loop waking up to look for one.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  g_signal.store(signal);
  const int saved = errno;
  const char byte = 1;
  if (g_signalPipe[1] >= 0 && ::write(g_signalPipe[1], &byte, 1) < 0) {
    // The pipe is full: a cancel is already pending.
  }
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  if (!options.verbose) setenv("LMXQ_QUIET", "1", 0);
  // The queue knows tasks by their full path; a relative --out would not match itself.
  options.out = std::filesystem::absolute(options.out).lexically_normal().string();

  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!options.sizeGiven) {
    options.size = QuerySize(options.url);
    if (options.size == 0) {
      std::fprintf(stderr, "lmxq-get: the size of %s is unknown; pass --size\n", options.url.c_str());
      std::fprintf(stderr, "et=3 ec=809\n");
      return 1;
    }
  }
  if (!CTaskFiles::IsStorableSize(options.size)) {
    std::fprintf(stderr, "lmxq-get: a size of %llu bytes cannot be downloaded into %s\n",
                 static_cast<unsigned long long>(options.size), options.out.c_str());
    std::fprintf(stderr, "et=3 ec=%d\n", kTaskCodeBadSize);
    return 1;
  }

  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "lmxq-get: pipe: %s\n", std::strerror(errno));
    std::fprintf(stderr, "et=3 ec=%d\n", errno);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);

  InitMainThreadTasks();
  CDownloadTaskQueue& queue = CDownloadTaskQueue::Instance();
  queue.StartEngine();
  queue.SetCallbacks(&OnProgress, &OnCompleted);
  // The HTTP stack's service timer: due retries every 500 ms, idle checks every second.
  unsigned serviceTicks = 0;
  const platform::TimerId service = platform::SetTimer(500, [&serviceTicks, &queue] {
    CHttpMgr* manager = queue.GetHttpMgr();
    if (manager == nullptr) return;
    if (serviceTicks++ % 2 == 0) manager->IdleCheck();
    manager->RetryTick();
  });
  QSocketNotifier cancelWatch(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&cancelWatch, &QSocketNotifier::activated, [&options, &queue, &cancelWatch] {
    cancelWatch.setEnabled(false);
    queue.CancelDownloadFile(options.url, options.out);
    platform::QuitMessageLoop(0);
  });

  queue.DownloadFile(options.md5, options.cdnHost, options.url, options.ips, options.out, options.size, 0,
                     options.cdnMinSpeed, "");
  if (!g_outcome.ended) platform::RunMessageLoop();

  cancelWatch.setEnabled(false);
  platform::KillTimer(service);
  queue.StopEngine();
  ShutdownMainThreadTasks();

  if (!g_outcome.ended) {
    std::fprintf(stderr, "interrupted (signal %d); run again with the same --out to resume\n", g_signal.load());
    std::fprintf(stderr, "et=3 ec=%d\n", 128 + g_signal.load());
    return 128 + g_signal.load();
  }
  int status = (g_outcome.et == 0 && g_outcome.ec == 0) ? 0 : 1;
  if (status == 0 && !options.md5.empty()) {
    std::string digest;
    if (!MD5::OfFile(options.out, digest) || ToLower(digest) != ToLower(options.md5)) {
      std::fprintf(stderr, "md5 mismatch: %s, expected %s\n", digest.c_str(), options.md5.c_str());
      status = 1;
    }
  }
  if (g_outcome.et == 3 && g_outcome.ec == kTaskCodeFilesInUse) {
    std::fprintf(stderr, "lmxq-get: %s is being downloaded by another process\n", options.out.c_str());
  }
  std::fprintf(stderr, "et=%d ec=%d\n", g_outcome.et, g_outcome.ec);
  curl_global_cleanup();
  return status;
}
