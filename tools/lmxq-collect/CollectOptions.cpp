// The command line, with defaults from the environment (systemd's STATE_DIRECTORY).
#include "tools/lmxq-collect/CollectOptions.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

namespace {

// Accepts one to twelve digits and nothing else, so signs, blanks and an empty text fail. Twelve
// digits always fit int64_t, so stoll cannot throw. `value` is written even when it is out of
// range, so it means something only when the result is true.
bool ReadNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (!std::regex_match(text, std::regex(R"(\d{1,12})"))) return false;
  value = std::stoll(text);
  return value >= low && value <= high;
}

// Splits at the last colon because an IPv6 host has colons of its own: "[::1]:8080" gives host
// "::1" and port 8080. A missing port or an empty host, as in ":8080", is refused. `server` is
// written only once both parts are good.
bool ReadListen(const std::string& text, ServerOptions& server) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  int64_t port = 0;
  if (!ReadNumber(text.substr(colon + 1), 0, 65535, port)) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  server.host = host;
  server.port = static_cast<int>(port);
  return true;
}

// Takes the first variable that is set and not empty. STATE_DIRECTORY is already the service's own
// folder and is used as it is, while the others get a subfolder. Without HOME the path starts at
// the current directory.
std::string DefaultStateDir() {
  if (const char* systemd = std::getenv("STATE_DIRECTORY"); systemd && *systemd) return systemd;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/lmxq-collect";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/lmxq-collect";
}

using Setter = std::function<bool(CollectOptions&, const std::string&)>;

// The options that take a value, each with a setter that stores it and returns false to reject it.
// ParseCollectOptions needs no change for a new entry, but CollectUsage does. The map is built on
// the first call and shared afterwards.
const std::map<std::string, Setter>& ValueOptions() {
  // The string setters assign first and then test for empty, so a rejected value has already been
  // stored. --keys and --key append, and their comma expression turns push_back into true; for the
  // other options the last one given wins.
  static const std::map<std::string, Setter> setters = {
      {"--listen", [](CollectOptions& o, const std::string& v) { return ReadListen(v, o.server); }},
      {"--state-dir", [](CollectOptions& o, const std::string& v) { return !(o.stateDir = v).empty(); }},
      {"--db", [](CollectOptions& o, const std::string& v) { return !(o.database = v).empty(); }},
      {"--keys", [](CollectOptions& o, const std::string& v) { return o.keyFiles.push_back(v), true; }},
      {"--key", [](CollectOptions& o, const std::string& v) { return o.keys.push_back(v), true; }},
      {"--pseudonym-key", [](CollectOptions& o, const std::string& v) { return !(o.pseudonymKeyFile = v).empty(); }},
      {"--retention-days",
       [](CollectOptions& o, const std::string& v) { return ReadNumber(v, 0, 36500, o.retentionDays); }},
      {"--max-body",
       [](CollectOptions& o, const std::string& v) {
         // Read into a local first, because ReadNumber also writes numbers that are out of range
         // and the field has another type. The limits are 1 KiB and 1 GiB.
         int64_t bytes = 0;
         if (!ReadNumber(v, 1024, int64_t{1} << 30, bytes)) return false;
         o.server.maxBodyBytes = static_cast<size_t>(bytes);
         return true;
       }},
      {"--threads",
       [](CollectOptions& o, const std::string& v) {
         int64_t threads = 0;
         // At least 1, since the server's thread pool is made with exactly this number of threads.
         if (!ReadNumber(v, 1, 4096, threads)) return false;
         o.server.threads = static_cast<int>(threads);
         return true;
       }},
  };
  return setters;
}

}  // namespace

// The defaults named here are set in CollectOptions, ServerOptions and DefaultStateDir; a change
// there has to be repeated in this text.
const char* CollectUsage() {
  return "usage: lmxq-collect [options]\n"
         "Receives the signed download reports lmxq-setup posts, stores them and shows them.\n"
         "  --listen HOST:PORT      where to listen (default 127.0.0.1:8080; port 0: any free one)\n"
         "  --keys FILE             signing keys, one \"game_id = key\" per line (repeatable)\n"
         "  --key GAME=KEY          one signing key (repeatable; visible in the process list: prefer --keys)\n"
         "  --db URL                postgresql://... or sqlite:PATH (default: sqlite:STATE/collect.sqlite)\n"
         "  --state-dir DIR         default $STATE_DIRECTORY, else ~/.local/state/lmxq-collect\n"
         "  --pseudonym-key FILE    secret of the MAC hashes and record digests (default STATE/pseudonym.key,\n"
         "                          made on first start; give every instance of one database the same file)\n"
         "  --raw-personal-data     store the players' addresses and MAC addresses as sent\n"
         "                          (default: the /24 or /48 network and a keyed hash)\n"
         "  --retention-days N      purge reports older than N days (default 90; 0 keeps them)\n"
         "  --max-body BYTES        largest upload accepted (default 1048576)\n"
         "  --threads N             connections served at once (default 64)\n"
         "  --help, --version\n"
         "Serves POST /api/xq/data/rece_download_data, the dashboard at /, /api/figures, /api/export.csv,\n"
         "/metrics and /healthz. Exit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot start, 2 usage.\n";
}

// `args` must not hold the program's name, as it would be taken for an unknown option. On false,
// `options` may be partly filled and only `error` is of use.
bool ParseCollectOptions(const std::vector<std::string>& args, CollectOptions& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--raw-personal-data") {
      options.rawPersonalData = true;
    } else if (const auto setter = ValueOptions().find(arg); setter != ValueOptions().end()) {
      // A missing value and a rejected one give the same message: both "--threads" at the end and
      // "--threads 0" say that it needs a valid value.
      if (i + 1 >= args.size() || !setter->second(options, args[i + 1])) {
        error = arg + " needs a valid value";
        return false;
      }
      // Steps over the value, which would otherwise be read as the next option.
      ++i;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  // Filled in after the loop because the two paths below build on the final state folder, wherever
  // --state-dir stood on the line. With "--state-dir /srv/x" the database becomes
  // "sqlite:/srv/x/collect.sqlite".
  if (options.stateDir.empty()) options.stateDir = DefaultStateDir();
  if (options.database.empty()) options.database = "sqlite:" + options.stateDir + "/collect.sqlite";
  if (options.pseudonymKeyFile.empty()) options.pseudonymKeyFile = options.stateDir + "/pseudonym.key";
  // Without a key no upload could pass the signature check, so this is an error at the start.
  // --help and --version are let through, as they need none.
  if (!options.help && !options.version && options.keyFiles.empty() && options.keys.empty()) {
    error = "no signing key: give --keys FILE or --key GAME=KEY";
    return false;
  }
  return true;
}
