// lmxq-get's options table, help text and early checks.
#include "GetOptions.h"

#include <curl/curl.h>
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Printable.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

namespace {

// Turns the command line into a GetOptions and offers the checks that need no request. kOptions is
// the one table behind it: MakeGetoptTables derives getopt_long's tables from it, HelpRows prints
// it, and Parse runs the matching row's apply function for each option found. Before that, Parse
// looks for -? and lets ReadDashCapitalO rewrite -O; afterwards it collects the remaining
// arguments as URLs and derives a missing output name from the first. CheckUrl, CheckOut and
// TransferJson are left to the caller, as Parse does not call them.
bool ParseUnsigned(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  out = value;
  return true;
}

// Seconds as curl takes them ("2", "0.5"), above 0 and at most a million.
bool ParseSeconds(const char* text, uint32_t& ms) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // strtod also reads "nan" and "inf", and NaN would pass both range comparisons, hence isfinite.
  // The upper limit keeps the result at 1,000,000,000 ms, which fits 32 bits.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e6) {
    return false;
  }
  // At least 1 ms: "0.0001" would round to 0, and TransferJson takes a connect timeout of 0 as not
  // given.
  ms = static_cast<uint32_t>(std::max(1.0, std::round(seconds * 1000)));
  return true;
}

// isxdigit is defined only for unsigned char values and EOF, so the lambda takes its character
// unsigned; a plain char above 127 could be negative.
bool IsHex(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Used for headers and the user agent, where a line break would end the header and begin another
// one in the request.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

using Apply = std::string (*)(GetOptions&, const std::string& value);

// One option: its names, the name of its value in the help (nullptr: a flag), its help
// text (lines after the first are indented under it) and what it does to the options
// ("" or why the value is refused).
struct OptionRow {
  const char* longName;
  char shortName;  // 0: none
  const char* value;
  const char* help;
  // A plain function pointer, so the lambdas in the table cannot capture anything: all they change
  // goes through the GetOptions passed in.
  Apply apply;
};

// A checksum option: `digits` hex digits into `field` (lower case); a second, different
// value of the same sum is refused.
std::string SetDigest(std::string& field, const std::string& value, size_t digits, const char* option,
                      const char* sum) {
  if (!IsHex(value, digits)) return std::string(option) + " wants " + std::to_string(digits) + " hex digits: " + value;
  const std::string digest = ToLower(value);
  // Compared after lowering the case, so --md5 and --checksum may repeat one sum in different
  // case. An empty field means that no sum was given yet.
  if (!field.empty() && field != digest)
    return std::string("two different ") + sum + " sums given: " + field + " and " + digest;
  field = digest;
  return "";
}

// Shared by --md5 and --checksum, so both fill one field and a conflict between them is noticed.
// `option` only changes the wording of the message.
std::string SetMd5(GetOptions& o, const std::string& value, const char* option) {
  return SetDigest(o.md5, value, 32, option, "MD5");
}

std::string SetSha256(GetOptions& o, const std::string& value, const char* option) {
  return SetDigest(o.sha256, value, 64, option, "SHA-256");
}

// A row's index is its identity: getopt_long returns it plus kFirstLongOnly, and the help prints
// the rows in this order. An option given twice overwrites its earlier value, except that -u and
// -H append and a digest must agree with the one before.
const OptionRow kOptions[] = {
    {"url", 'u', "URL", "what to download, as the URLs after the options",
     [](GetOptions& o, const std::string& v) {
       o.urls.push_back(v);
       return std::string();
     }},
    {"out", 'o', "FILE",
     "where to put it (also -O FILE); its directory must\n"
     "exist; - for standard output. Without it: the last\n"
     "part of the first URL's path, in the current directory",
     [](GetOptions& o, const std::string& v) {
       // Refused because Parse reads an empty `out` as no --out at all and would take the name
       // from the URL.
       if (v.empty()) return std::string("--out wants a file name");
       o.out = v;
       return std::string();
     }},
    {"size", 0, "N", "the file's size in bytes (else the server's)",
     [](GetOptions& o, const std::string& v) {
       if (!ParseUnsigned(v.c_str(), o.size)) return "--size wants a number of bytes: " + v;
       // A flag of its own, so that --size 0 differs from no --size.
       o.sizeGiven = true;
       return std::string();
     }},
    {"md5", 0, "HEX", "check the finished file; a mismatch is moved to\nFILE.bad",
     [](GetOptions& o, const std::string& v) { return SetMd5(o, v, "--md5"); }},
    {"sha256", 0, "HEX",
     "check the finished file's SHA-256, hashed as it\nlands; a mismatch is downloaded again next run",
     [](GetOptions& o, const std::string& v) { return SetSha256(o, v, "--sha256"); }},
    {"checksum", 0, "TYPE=HEX", "the same, written as aria2c does: md5=HEX or\nsha-256=HEX",
     [](GetOptions& o, const std::string& v) {
       const size_t eq = v.find('=');
       if (eq == std::string::npos) return "--checksum wants TYPE=HEX, like md5=" + std::string(32, '0') + ": " + v;
       const std::string type = ToLower(v.substr(0, eq));
       if (type == "md5") return SetMd5(o, v.substr(eq + 1), "--checksum md5=");
       if (type == "sha-256" || type == "sha256") return SetSha256(o, v.substr(eq + 1), "--checksum sha-256=");
       return "unsupported checksum type " + v.substr(0, eq) + " (md5 and sha-256 are known)";
     }},
    {"blocks", 0, "FILE",
     "check every 1.25 MiB block against this block list\n(lmxq-publish's PACKAGE.blocks) as it lands: a bad\n"
     "block is fetched again and its source dropped. It\ngives the size too",
     [](GetOptions& o, const std::string& v) {
       if (v.empty()) return std::string("--blocks wants a file name");
       o.blocksFile = v;
       return std::string();
     }},
    {"force", 0, nullptr, "replace an existing FILE that is not this download",
     [](GetOptions& o, const std::string&) {
       o.force = true;
       return std::string();
     }},
    {"continue", 'c', nullptr, "accepted as wget and curl take it: a run always\nresumes",
     [](GetOptions&, const std::string&) { return std::string(); }},
    {"ips", 0, "\"a;b;c\"", "server addresses to pin the first URL's host to",
     [](GetOptions& o, const std::string& v) {
       o.ips = v;
       return std::string();
     }},
    {"max-sources", 0, "N", "use at most N sources at once (default: every URL\nand --ips address given)",
     [](GetOptions& o, const std::string& v) {
       uint64_t n = 0;
       if (!ParseUnsigned(v.c_str(), n) || n < 1 || n > 64) return "--max-sources wants a count from 1 to 64: " + v;
       o.maxSources = static_cast<size_t>(n);
       return std::string();
     }},
    {"cdn-host", 0, "H", "host to switch to when the sources are too slow",
     [](GetOptions& o, const std::string& v) {
       o.cdnHost = v;
       return std::string();
     }},
    {"cdn-min-speed", 0, "B", "bytes per second below which the CDN is used",
     [](GetOptions& o, const std::string& v) {
       if (!ParseUnsigned(v.c_str(), o.cdnMinSpeed)) return "--cdn-min-speed wants bytes per second: " + v;
       return std::string();
     }},
    {"header", 'H', "\"Name: value\"", "an extra request header for every source\n(repeatable)",
     [](GetOptions& o, const std::string& v) {
       const size_t colon = v.find(':');
       // Without a blank find_first_of gives npos, which is never below the colon. "X-A: b" has
       // its colon at 3 and its blank at 4 and passes; "X-A : b" has the blank first and is
       // refused.
       if (colon == std::string::npos || colon == 0 || HasLineBreak(v) || v.find_first_of(" \t") < colon) {
         return "--header wants \"Name: value\" on one line: " + v;
       }
       o.headers.push_back(v);
       return std::string();
     }},
    {"user-agent", 'A', "TEXT", "the User-Agent of every request",
     [](GetOptions& o, const std::string& v) {
       if (HasLineBreak(v)) return std::string("--user-agent must be one line");
       o.userAgent = v;
       return std::string();
     }},
    {"limit-rate", 0, "RATE", "at most RATE bytes a second in all; K, M and G\nsuffixes (500K, 8M)",
     [](GetOptions& o, const std::string& v) {
       if (!GetOptions::ParseRate(v, o.limitRate)) return "--limit-rate wants a rate such as 500K or 8M: " + v;
       return std::string();
     }},
    {"retry", 0, "N", "retries of a failed request per source (0 to 100;\ndefault 2)",
     [](GetOptions& o, const std::string& v) {
       uint64_t n = 0;
       // 0 is a real choice here; TransferJson recognises an unset count by its being negative.
       if (!ParseUnsigned(v.c_str(), n) || n > 100) return "--retry wants a count from 0 to 100: " + v;
       o.retries = static_cast<int>(n);
       return std::string();
     }},
    {"connect-timeout", 0, "S", "seconds a connection may take, once per attempt\n(default 5)",
     [](GetOptions& o, const std::string& v) {
       if (!ParseSeconds(v.c_str(), o.connectTimeoutMs)) return "--connect-timeout wants seconds above 0: " + v;
       return std::string();
     }},
    {"max-time", 0, "S", "give up after S seconds (exit 3); the next run\nresumes",
     [](GetOptions& o, const std::string& v) {
       if (!ParseSeconds(v.c_str(), o.maxTimeMs)) return "--max-time wants seconds above 0: " + v;
       return std::string();
     }},
    {"quiet", 'q', nullptr, "nothing on success; a failure's reason and last line",
     [](GetOptions& o, const std::string&) {
       o.quiet = true;
       return std::string();
     }},
    {"verbose", 0, nullptr, "the engine's trace lines on standard error",
     [](GetOptions& o, const std::string&) {
       o.verbose = true;
       return std::string();
     }},
    {"help", 'h', nullptr, "this text (also -?)",
     [](GetOptions& o, const std::string&) {
       // Any action but kRun makes Parse return at once, so options after --help are not read and
       // no URL is needed.
       o.action = GetOptions::Action::kHelp;
       return std::string();
     }},
    {"version", 'V', nullptr, "the version",
     [](GetOptions& o, const std::string&) {
       o.action = GetOptions::Action::kVersion;
       return std::string();
     }},
};
// Higher than any character code, so a long option's number cannot be taken for a short letter or
// for getopt's ':' and '?'.
constexpr int kFirstLongOnly = 256;

// Starts from a fresh GetOptions, so nothing parsed before the error reaches the caller.
GetOptions UsageError(std::string message) {
  GetOptions o;
  o.action = GetOptions::Action::kUsageError;
  o.error = std::move(message);
  return o;
}

// wget's "-O FILE" names the output; curl's "-O URL" asks for the name from the URL,
// which is what lmxq-get does anyway. Both are read here before getopt sees them.
std::vector<std::string> ReadDashCapitalO(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 1; i < args.size(); ++i) {
    // What follows "--" is no longer an option, so a "-O" there stays as it is.
    if (args[i] == "--") break;
    if (args[i] != "-O") continue;
    const bool urlFollows = i + 1 >= args.size() || args[i + 1].find("://") != std::string::npos;
    if (urlFollows) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      // The next argument has moved into this place, so the index steps back for the loop to look
      // at it.
      --i;
    } else {
      args[i] = "--out";
    }
  }
  return args;
}

// Lays out two columns, with the help text starting at column 28. "  -u, --url URL" has 15
// characters and gets 13 spaces. The --header row has exactly 28, which leaves no gap, so its help
// starts on the next line.
std::string HelpRows() {
  std::string text;
  for (const OptionRow& row : kOptions) {
    std::string names = row.shortName != 0 ? std::string("  -") + row.shortName + ", " : std::string("      ");
    names += std::string("--") + row.longName;
    if (row.value != nullptr) names += std::string(" ") + row.value;
    const std::string indent(28, ' ');
    text +=
        names.size() < indent.size() ? names + std::string(indent.size() - names.size(), ' ') : names + "\n" + indent;
    std::string help = row.help;
    // Takes off one line per round and indents the one after it; the last line, which has no line
    // feed, is added after the loop.
    for (size_t nl; (nl = help.find('\n')) != std::string::npos;) {
      text += help.substr(0, nl) + "\n" + indent;
      help.erase(0, nl + 1);
    }
    text += help + "\n";
  }
  return text;
}

constexpr int kRows = static_cast<int>(sizeof(kOptions) / sizeof(kOptions[0]));

// getopt_long's tables of the options: each long option's value is its row (above
// kFirstLongOnly); the short ones are their letters.
struct GetoptTables {
  std::vector<option> longOptions;
  // The leading colon makes getopt return ':' for a missing value instead of '?', so Parse can
  // tell it from an unknown option.
  std::string shortOptions = ":";
};

GetoptTables MakeGetoptTables() {
  GetoptTables tables;
  for (int i = 0; i < kRows; ++i) {
    const OptionRow& row = kOptions[i];
    const int hasValue = row.value != nullptr ? required_argument : no_argument;
    // With a null flag pointer getopt_long returns the last member itself, here the row's number.
    // The name points into kOptions, which lives as long as the program.
    tables.longOptions.push_back({row.longName, hasValue, nullptr, kFirstLongOnly + i});
    // A colon after the letter says that a value follows: -u adds "u:", -q adds just "q".
    if (row.shortName != 0) tables.shortOptions += std::string(1, row.shortName) + (row.value != nullptr ? ":" : "");
  }
  // getopt_long finds the end of the table by this all-zero entry.
  tables.longOptions.push_back({nullptr, 0, nullptr, 0});
  return tables;
}

// The row of the option getopt_long returned as `c`; -1 for none.
int RowOf(int c) {
  if (c >= kFirstLongOnly) return c - kFirstLongOnly;
  for (int i = 0; i < kRows; ++i) {
    if (kOptions[i].shortName != 0 && kOptions[i].shortName == c) return i;
  }
  return -1;
}

// The port the URL writes out ("" when it names none, or cannot be read).
std::string ExplicitPort(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  char* port = nullptr;
  if (parsed == nullptr ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) != CURLUE_OK) {
    return "";
  }
  std::string text = port;
  curl_free(port);
  return text;
}

}  // namespace

// Only the option rows come from the table. The et, ec and exit codes are plain text here and have
// to be changed together with the code that returns them.
std::string GetOptions::HelpText() {
  return "usage: lmxq-get [OPTIONS] URL [URL...]\n"
         "\n"
         "Downloads one file over HTTP or HTTPS in blocks from several sources at once: each\n"
         "URL (mirrors of one file: a mirror whose size differs is left out), the first\n"
         "URL's host pinned to each --ips address, and the --cdn-host when the others stay\n"
         "slower than --cdn-min-speed. An interrupted run resumes on the next run with the\n"
         "same FILE. A server that does not serve byte ranges is used as one plain stream\n"
         "when no other source does (a new run then starts over).\n"
         "Every option is checked before the first request.\n"
         "\n" +
         HelpRows() +
         "\n"
         "On a terminal a status line is redrawn in place; otherwise one key=value progress\n"
         "line a second. An option that cannot be read is one line and exit 2; after that the\n"
         "last line is always \"et=<et> ec=<ec>\": 0 0 on success; et 1 a system error (ec\n"
         "errno), 3 lmxq-get's own (ec 6 data file not creatable, 7 FILE in use by another\n"
         "download, 8 a size no file can have, 9 the file kept changing on the server, 809\n"
         "no source left, 810 every source sent bad blocks, 811 --sha256 mismatch, 900 --md5\n"
         "mismatch), 4 an HTTP status, 5 a libcurl code (28: --max-time reached).\n"
         "\n"
         "Exit codes:\n"
         "  0    downloaded (and matching --md5, --sha256 and --blocks)\n"
         "  1    any other failure\n"
         "  2    usage: bad option, bad URL or scheme, unusable or existing FILE, a --size no\n"
         "       file can have or one the server contradicts\n"
         "  3    network: name not resolved, connection refused, TLS, time-out, --max-time,\n"
         "       no source left\n"
         "  4    HTTP error status\n"
         "  5    file system: the data file or the target cannot be written, or another\n"
         "       lmxq-get is downloading to the same FILE\n"
         "  6    verification: the file does not match --md5 or --sha256, or every source\n"
         "       sent blocks that fail --blocks\n"
         "  128+N  interrupted by signal N (run again to resume)\n";
}

// Uses getopt's process-wide variables, so two threads must not be in here at once. On a usage
// error the result holds just the action and the message.
GetOptions GetOptions::Parse(int argc, char** argv) {
  GetOptions o;
  // Searched for beforehand because getopt also returns '?' for an unknown option. It therefore
  // wins over a bad option standing before it.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-?") {
      o.action = Action::kHelp;
      return o;
    }
  }
  std::vector<std::string> args = ReadDashCapitalO(argc, argv);
  std::vector<char*> argp;
  // getopt wants writable char pointers. They point into the strings of `args`, which must not
  // change or go away while argp is in use.
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  const GetoptTables tables = MakeGetoptTables();
  opterr = 0;  // our own messages, one line each
  optind = 1;
  const int count = static_cast<int>(args.size());
  int c = 0;
  while ((c = getopt_long(count, argp.data(), tables.shortOptions.c_str(), tables.longOptions.data(), nullptr)) != -1) {
    const int row = RowOf(c);
    // Has to come before the row test, as ':' has no row either. The option lacking its value is
    // the last argument, which optind has just passed.
    if (c == ':') return UsageError(std::string("option ") + argp[optind - 1] + " needs a value");
    if (row < 0 || row >= kRows) {
      // optopt holds the letter of an unknown short option and 0 for an unknown long one. For a
      // flag given a value, as in "--quiet=1", it is the row's number from 256 up, so the whole
      // argument is quoted instead.
      if (optopt != 0 && optopt < kFirstLongOnly) return UsageError(std::string("unknown option -") + char(optopt));
      return UsageError(std::string("unknown option ") + argp[optind - 1]);
    }
    // optarg is null for a flag, and a std::string cannot be built from null.
    const std::string problem = kOptions[row].apply(o, optarg != nullptr ? optarg : "");
    if (!problem.empty()) return UsageError(problem);
    if (o.action != Action::kRun) return o;
  }
  // getopt has moved the arguments that are not options behind the options.
  for (int i = optind; i < count; ++i) o.urls.push_back(argp[static_cast<size_t>(i)]);
  if (o.urls.empty()) return UsageError("no URL given");
  if (o.out.empty()) {
    o.out = NameFromUrl(o.urls.front());
    if (o.out.empty()) {
      return UsageError("the URL names no file to save to; give -o FILE: " +
                        Printable(StripUrlCredentials(o.urls.front())));
    }
  }
  return o;
}

// For "1.5M" the digits end at 1, the fraction at 3, and the suffix "m" gives 1.5 * 1048576 =
// 1572864. Digits are needed on both sides of a point, so ".5M" and "5.M" are refused.
// bytesPerSecond is written only on success.
bool GetOptions::ParseRate(const std::string& text, uint64_t& bytesPerSecond) {
  // Decimal digits with an optional fraction, then the suffix: strtod alone would also
  // take "0x10", "1e3" or "infinity".
  auto digitsFrom = [&text](size_t at) {
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at;
  };
  size_t end = digitsFrom(0);
  if (end == 0) return false;
  if (end < text.size() && text[end] == '.') {
    const size_t fraction = digitsFrom(end + 1);
    if (fraction == end + 1) return false;
    end = fraction;
  }
  errno = 0;
  const double number = std::strtod(text.substr(0, end).c_str(), nullptr);
  if (errno != 0 || !std::isfinite(number)) return false;
  double factor = 1;
  // The whole rest is the suffix, so "8MB" is refused rather than read as 8M.
  const std::string suffix = ToLower(text.substr(end));
  if (suffix == "k") {
    factor = 1024.0;
  } else if (suffix == "m") {
    factor = 1024.0 * 1024;
  } else if (suffix == "g") {
    factor = 1024.0 * 1024 * 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  const double rate = number * factor;
  // A rate below 1 would be cut to 0, which TransferJson takes for no limit. The upper bound keeps
  // the value well within the int64_t it is cast to there.
  if (rate < 1 || rate > 1e15) return false;
  bytesPerSecond = static_cast<uint64_t>(rate);
  return true;
}

std::string GetOptions::NameFromUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return "";
  std::unique_ptr<CURLU, void (*)(CURLU*)> owner(parsed, curl_url_cleanup);
  char* path = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_PATH, &path, 0) != CURLUE_OK) {
    return "";
  }
  std::string raw = path;
  curl_free(path);
  // Cut before decoding, so that an encoded slash (%2F) does not count as a separator; the decoded
  // name is then refused for containing one.
  const std::string segment = raw.substr(raw.rfind('/') + 1);
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, segment.c_str(), static_cast<int>(segment.size()), &length);
  if (decoded == nullptr) return "";
  // Built with the decoded length, since "%00" becomes a zero byte that would otherwise end the
  // name early.
  std::string name(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  // A line feed or an escape sequence in a file name would reach every listing and
  // terminal that shows it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      HasControlCharacters(name)) {
    return "";
  }
  return name;
}

// Writes only what was given, with 0, a negative count or an empty string standing for not given.
// Returns "" when nothing was set, and also when the conversion to JSON fails.
std::string GetOptions::TransferJson() const {
  ProtoValue transfer(ProtoValue::TYPE_OBJECT);
  if (!headers.empty()) {
    ProtoValue list(ProtoValue::TYPE_ARRAY);
    for (const std::string& header : headers) list.append(ProtoValue(header));
    transfer["headers"] = std::move(list);
  }
  if (!userAgent.empty()) transfer["user_agent"] = userAgent;
  if (connectTimeoutMs != 0) transfer["connect_timeout_ms"] = static_cast<int64_t>(connectTimeoutMs);
  if (retries >= 0) transfer["retries"] = static_cast<int64_t>(retries);
  if (limitRate != 0) transfer["limit_rate"] = static_cast<int64_t>(limitRate);
  if (transfer.object().empty()) return "";
  ProtoValue root(ProtoValue::TYPE_OBJECT);
  root["transfer"] = std::move(transfer);
  std::string json;
  return ToJson(root, json) ? json : "";
}

std::string GetOptions::CheckUrl(const std::string& url) {
  UrlParts parts;
  // The "://" is required, so "example.com/f" is refused for lack of a scheme. SplitUrl runs last,
  // and `parts` is read only after it succeeded.
  if (url.find("://") == std::string::npos || HasControlCharacters(url) || !SplitUrl(url, parts)) {
    return "bad URL " + Printable(StripUrlCredentials(url));
  }
  const std::string scheme = ToLower(parts.scheme);
  if (scheme != "http" && scheme != "https") return "unsupported scheme " + Printable(parts.scheme);
  // A URL that writes no port gives "" here and passes.
  if (ExplicitPort(url) == "0") return "bad URL " + Printable(StripUrlCredentials(url)) + ": port 0";
  return "";
}

// `error` is set ahead of each test to the errno that its failure stands for. Read it only when a
// reason is returned: for "-" it still holds EINVAL.
std::string GetOptions::CheckOut(const std::string& out, int& error) {
  namespace fs = std::filesystem;
  error = EINVAL;
  if (out == "-") return "";  // standard output
  std::error_code ec;
  // Made absolute so that a bare name has a parent: "f.bin" run in /tmp becomes /tmp/f.bin, whose
  // parent is /tmp and not an empty path.
  const fs::path path = fs::absolute(out, ec).lexically_normal();
  if (ec) {
    error = ec.value();
    return "--out " + out + ": " + ec.message();
  }
  error = EISDIR;
  // The slash is tested on the text as given, so "new/" is refused even when nothing of that name
  // exists. back() needs a non-empty `out`, which Parse provides.
  if (out.back() == '/' || fs::is_directory(path, ec)) return "--out names a directory: " + out;
  error = ENOENT;
  const fs::path parent = path.parent_path();
  if (!fs::is_directory(parent, ec)) return "the directory of --out does not exist: " + parent.string();
  error = 0;
  return "";
}
