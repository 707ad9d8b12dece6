// lmxq-get's options, help text and early checks.
#include "GetOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "commonlib/util/CommonUtils.h"

namespace {

bool ParseUnsigned(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  out = value;
  return true;
}

GetOptions UsageError(std::string message) {
  GetOptions o;
  o.action = GetOptions::Action::kUsageError;
  o.error = std::move(message);
  return o;
}

}  // namespace

const char* GetOptions::HelpText() {
  return "usage: lmxq-get --url URL --out PATH [--size N] [--md5 HEX] [--ips \"a;b;c\"]\n"
         "                [--cdn-host H] [--cdn-min-speed BYTES] [--verbose]\n"
         "\n"
         "Downloads one file over HTTP or HTTPS in blocks from several sources at once: the\n"
         "URL's host by name, the same host pinned to up to two of the --ips addresses, and the\n"
         "--cdn-host when the others stay slower than --cdn-min-speed. An interrupted run\n"
         "resumes on the next run with the same --out.\n"
         "\n"
         "  -u, --url URL           what to download (http or https)\n"
         "  -o, --out PATH          where to put it; its directory must exist\n"
         "      --size N            the file's size in bytes (asked from the server if not given)\n"
         "      --md5 HEX           check the finished file; a mismatch is moved to PATH.bad\n"
         "      --ips \"a;b;c\"       server addresses to pin the URL's host to\n"
         "      --cdn-host H        host to switch to when the sources are too slow\n"
         "      --cdn-min-speed B   bytes per second below which the CDN is used\n"
         "      --verbose           the engine's trace lines on standard error\n"
         "  -h, -?, --help          this text\n"
         "  -V, --version           the version\n"
         "\n"
         "On a terminal a status line is redrawn in place; otherwise one key=value progress\n"
         "line a second. The last line is always \"et=<et> ec=<ec>\": 0 0 on success; et 1 a\n"
         "system error (ec errno), 3 lmxq-get's own (ec 6 data file not creatable, 7 --out\n"
         "in use by another download, 8 a size no file can have, 809 no source left, 900\n"
         "--md5 mismatch), 4 an HTTP status, 5 a libcurl code.\n"
         "\n"
         "Exit codes:\n"
         "  0    downloaded (and matching --md5)\n"
         "  1    any other failure\n"
         "  2    usage: bad option, bad URL or scheme, unusable --out, a --size no file can have\n"
         "       or one the server contradicts\n"
         "  3    network: name not resolved, connection refused, TLS, time-out, no source left\n"
         "  4    HTTP error status, or a server that ignores byte ranges\n"
         "  5    file system: the data file or the target cannot be written, or another\n"
         "       lmxq-get is downloading to the same --out\n"
         "  6    verification: the file does not match --md5\n"
         "  128+N  interrupted by signal N (run again to resume)\n";
}

GetOptions GetOptions::Parse(int argc, char** argv) {
  enum { kSize = 256, kMd5, kIps, kCdnHost, kCdnMinSpeed, kVerbose };
  static const option kLong[] = {{"url", required_argument, nullptr, 'u'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"size", required_argument, nullptr, kSize},
                                 {"md5", required_argument, nullptr, kMd5},
                                 {"ips", required_argument, nullptr, kIps},
                                 {"cdn-host", required_argument, nullptr, kCdnHost},
                                 {"cdn-min-speed", required_argument, nullptr, kCdnMinSpeed},
                                 {"verbose", no_argument, nullptr, kVerbose},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  GetOptions o;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-?") {
      o.action = Action::kHelp;
      return o;
    }
  }
  opterr = 0;  // our own messages, one line each
  optind = 1;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":u:o:hV", kLong, nullptr)) != -1) {
    switch (c) {
      case 'u':
        o.url = optarg;
        break;
      case 'o':
        o.out = optarg;
        break;
      case kSize:
        if (!ParseUnsigned(optarg, o.size)) return UsageError(std::string("--size wants a number of bytes: ") + optarg);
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
        if (!ParseUnsigned(optarg, o.cdnMinSpeed)) {
          return UsageError(std::string("--cdn-min-speed wants bytes per second: ") + optarg);
        }
        break;
      case kVerbose:
        o.verbose = true;
        break;
      case 'h':
        o.action = Action::kHelp;
        return o;
      case 'V':
        o.action = Action::kVersion;
        return o;
      case ':':
        return UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        if (optopt != 0) return UsageError(std::string("unknown option -") + static_cast<char>(optopt));
        return UsageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return UsageError(std::string("unexpected argument ") + argv[optind]);
  if (o.url.empty()) return UsageError("--url is missing");
  if (o.out.empty()) return UsageError("--out is missing");
  return o;
}

std::string GetOptions::CheckUrl(const std::string& url) {
  UrlParts parts;
  if (url.find("://") == std::string::npos || !SplitUrl(url, parts)) return "bad URL " + StripUrlCredentials(url);
  const std::string scheme = ToLower(parts.scheme);
  if (scheme != "http" && scheme != "https") return "unsupported scheme " + parts.scheme;
  return "";
}

std::string GetOptions::CheckOut(const std::string& out, int& error) {
  namespace fs = std::filesystem;
  error = EINVAL;
  if (out == "-") return "--out - (standard output) is not supported; name a file";
  std::error_code ec;
  const fs::path path = fs::absolute(out, ec).lexically_normal();
  if (ec) {
    error = ec.value();
    return "--out " + out + ": " + ec.message();
  }
  error = EISDIR;
  if (out.back() == '/' || fs::is_directory(path, ec)) return "--out names a directory: " + out;
  error = ENOENT;
  const fs::path parent = path.parent_path();
  if (!fs::is_directory(parent, ec)) return "the directory of --out does not exist: " + parent.string();
  error = 0;
  return "";
}
