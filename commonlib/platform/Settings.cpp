// Build settings: strict INI parsing, overlay, validation and typed accessors.
#include "commonlib/platform/Settings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {

// Builds one settings object from a built-in INI text and any overlay texts, and serves typed
// reads from it. InitWith collects the overlays, Parse applies the built-in text and then each
// overlay in order, and Validate checks the merged result before it becomes the current object.
// Values sit in one map under "section.key", and a second map with the same keys remembers where
// each was set, for error messages. Lists are split and "~" is expanded at the time of reading, so
// the maps keep the text form.
extern const char* const kBuildSettingsText;

namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  // Blank items vanish, so "a; ;b;" gives two entries and a stray separator does not upset the
  // counts that Validate checks.
  while (std::getline(in, item, ';')) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// inet_pton accepts just the full four-part form, so host names and short forms such as "10.1"
// fail.
bool IsIPv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// "a.b.c.d" or "a.b.c.d:port"
bool IsServer(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return IsIPv4(text);
  std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  long value = std::strtol(port.c_str(), nullptr, 10);
  return value > 0 && value < 65536 && IsIPv4(text.substr(0, colon));
}

std::string ExpandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  // Only "~" alone or "~/..." means the home folder; "~name/x" is returned as it stands.
  if (path.size() > 1 && path[1] != '/') return path;
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "/root";
  return base + path.substr(1);
}

std::string BesideFile(const std::string& path, const std::string& file) {
  // An empty path stays empty, so clearing the setting does not turn it into the overlay's folder.
  // A "~" path is left for ExpandHome. Otherwise "ca.pem" in "/opt/x/local.ini" becomes
  // "/opt/x/ca.pem".
  if (path.empty() || path[0] == '/' || path[0] == '~') return path;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

// The overlay files named by $LMXQ_SETTINGS, ':'-separated, later ones overriding
// earlier ones; a relative name is read from the caller's directory.
bool ReadOverlays(const char* variable, std::vector<Settings::Overlay>& overlays, std::string& error) {
  std::istringstream names(variable);
  std::string path;
  while (std::getline(names, path, ':')) {
    if (path.empty()) continue;
    if (path[0] != '/') {
      std::error_code ec;
      // The path becomes the overlay's name, from which BesideFile takes the folder for ca_bundle.
      // Made absolute here, that folder no longer depends on a later change of the current
      // directory. If this fails, the path is used as given.
      const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
      if (!ec) path = absolute.lexically_normal().string();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      error = "cannot read the settings overlay '" + path + "' named by LMXQ_SETTINGS";
      return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    overlays.emplace_back(path, text.str());
  }
  return true;
}

std::mutex g_lock;
// Empty until InitWith or SetCurrent stores something; Current fills it on first use. Access goes
// through g_lock.
std::optional<Settings> g_current;

}  // namespace

const char* Settings::BuiltinText() { return kBuildSettingsText; }

std::optional<Settings> Settings::Parse(const std::string& builtinText, const std::string& overlayText,
                                        const std::string& overlayName, std::string& error) {
  return Parse(builtinText, {{overlayName, overlayText}}, error);
}

std::optional<Settings> Settings::Parse(const std::string& builtinText, const std::vector<Overlay>& overlays,
                                        std::string& error) {
  Settings s;
  // The built-in text must go first, because the keys it defines are the only ones an overlay may
  // set.
  if (!s.Apply(builtinText, "built-in settings", true, error)) return std::nullopt;
  for (const auto& [name, text] : overlays) {
    if (!s.Apply(text, name, false, error)) return std::nullopt;
  }
  // Checked once after all overlays, so the rules apply to the final values and not to a state
  // that a later overlay replaces.
  if (!s.Validate(error)) return std::nullopt;
  return s;
}

bool Settings::Apply(const std::string& text, const std::string& name, bool builtin, std::string& error) {
  // Work is done on copies that replace the maps only after the last line, so an error halfway
  // leaves both maps as they were.
  std::map<std::string, std::string> staged = values_;
  std::map<std::string, std::string> stagedPlaces = places_;
  std::istringstream in(text);
  std::string raw, section;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
    std::string line = Trim(raw);
    // A comment mark counts only at the start of a line. A later ";" belongs to the value, where
    // it joins list items.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    std::string where = name + ":" + std::to_string(lineNo) + ": ";
    if (line.front() == '[') {
      if (line.back() != ']') {
        error = where + "malformed section header '" + line + "'";
        return false;
      }
      // The line holds at least "[" and "]" here, since a lone "[" fails the test above. "[]"
      // gives an empty section name, and entries under it are then refused as outside any section.
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) {
      error = where + (section.empty() ? "entry outside any section" : "expected 'key = value'") + ": '" + line + "'";
      return false;
    }
    std::string key = section + "." + Trim(line.substr(0, eq));
    // Refusing unknown keys makes a misspelt overlay setting an error instead of a silently
    // ignored line.
    if (!builtin && !staged.count(key)) {
      error = where + "unknown setting '" + key + "'";
      return false;
    }
    // A later assignment replaces an earlier one, within one text as well as across overlays, and
    // a list is replaced whole, not extended.
    staged[key] = Trim(line.substr(eq + 1));
    // An overlay's relative ca_bundle names a file beside the overlay, wherever the
    // program runs from (the self-extractor runs it from a temporary folder).
    if (!builtin && key == "network.ca_bundle") staged[key] = BesideFile(staged[key], name);
    stagedPlaces[key] = name + ":" + std::to_string(lineNo);
  }
  values_ = std::move(staged);
  places_ = std::move(stagedPlaces);
  return true;
}

bool Settings::Validate(std::string& error) const {
  // Checks one list for its size and the form of its items. The servers flag does two things: it
  // allows an optional port and it switches off the test for repeated items.
  auto count = [&](const char* section, const char* key, size_t min, size_t max, bool servers) -> bool {
    std::vector<std::string> items = List(section, key);
    std::string name = std::string(section) + "." + key;
    if (items.size() < min || items.size() > max) {
      error = Place(section, key) + "setting '" + name + "' has " + std::to_string(items.size()) +
              " entries; expected " +
              (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max));
      return false;
    }
    std::set<std::string> seen;
    for (const std::string& item : items) {
      // Two entries of one list would make one server two sources of one download.
      if (!servers && !seen.insert(item).second) {
        error = Place(section, key) + "setting '" + name + "' names " + item + " twice";
        return false;
      }
      if (!(servers ? IsServer(item) : IsIPv4(item))) {
        error = Place(section, key) + "setting '" + name + "' holds '" + item + "', which is not " +
                (servers ? "an IPv4 address with an optional :port" : "a dotted IPv4 address");
        return false;
      }
    }
    return true;
  };
  if (List("endpoints", "descriptor_urls").size() != 3) {
    error = Place("endpoints", "descriptor_urls") +
            "setting 'endpoints.descriptor_urls' must hold exactly 3 URLs joined by ';'";
    return false;
  }
  if (!count("network", "probe_dns_servers", 1, 4, true)) return false;
  if (!count("network", "spare_default", 10, 10, false)) return false;
  if (!count("network", "spare_8", 8, 8, false)) return false;
  if (!count("network", "spare_2", 2, 2, false)) return false;
  if (!count("network", "public_resolvers", 1, 16, true)) return false;
  const std::string timeout = Value("system", "installer_timeout");
  // Empty passes and means the default. The order matters: the length and digit tests run first,
  // so stoul sees at most 7 digits and cannot throw.
  if (!timeout.empty() && (timeout.size() > 7 || timeout.find_first_not_of("0123456789") != std::string::npos ||
                           std::stoul(timeout) == 0)) {
    error = Place("system", "installer_timeout") + "setting 'system.installer_timeout' holds '" + timeout +
            "', which is not a number of seconds above 0";
    return false;
  }
  for (const std::string& entry : Resolve()) {
    size_t first = entry.find(':');
    size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos) {
      error = Place("network", "resolve") + "setting 'network.resolve' entry '" + entry + "' is not host:port:address";
      return false;
    }
  }
  return true;
}

bool Settings::Init(std::string& error) { return InitWith(kBuildSettingsText, error); }

bool Settings::InitWith(const std::string& builtinText, std::string& error) {
  std::vector<Overlay> overlays;
  if (const char* paths = std::getenv("LMXQ_SETTINGS"); paths && *paths) {
    if (!ReadOverlays(paths, overlays, error)) return false;
  }
  // Parsing happens outside the lock and into a separate object, so a failure leaves the current
  // settings in place.
  std::optional<Settings> parsed = Parse(builtinText, overlays, error);
  if (!parsed) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  g_current = std::move(parsed);
  return true;
}

const Settings& Settings::Current() {
  {
    // This lock must be released before Init is called, because InitWith takes the same
    // non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_current) return *g_current;
  }
  std::string error;
  if (!Init(error)) {
    std::fprintf(stderr, "lmxq: bad settings: %s\n", error.c_str());
    // Callers get a reference and no error result, so settings that cannot be loaded end the
    // program here with status 2.
    std::exit(2);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  return *g_current;
}

// Stores a copy as given: the overlay variable is not consulted and Validate is not run here.
void Settings::SetCurrent(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_current = settings;
}

std::string Settings::Place(const std::string& section, const std::string& key) const {
  auto it = places_.find(section + "." + key);
  // Empty for a setting that no text has set, so a message about it simply starts without a file
  // and line.
  return it == places_.end() ? std::string() : it->second + ": ";
}

std::string Settings::Value(const std::string& section, const std::string& key) const {
  auto it = values_.find(section + "." + key);
  // A missing setting and one set to nothing both read as empty; callers cannot tell them apart.
  return it == values_.end() ? std::string() : it->second;
}

std::string Settings::Joined(const std::string& section, const std::string& key) const {
  std::string out;
  // Rebuilding from the split list normalises the text: "a ; b;;" comes back as "a;b".
  for (const std::string& item : List(section, key)) out += (out.empty() ? "" : ";") + item;
  return out;
}

std::vector<std::string> Settings::List(const std::string& section, const std::string& key) const {
  return SplitList(Value(section, key));
}

std::string Settings::Tag() const { return Value("strings", "tag"); }
std::string Settings::GameId() const { return Value("strings", "game_id"); }
std::string Settings::Title() const { return Value("strings", "title"); }
std::vector<std::string> Settings::DescriptorUrls() const { return List("endpoints", "descriptor_urls"); }
std::string Settings::LogServerUrl() const { return Value("endpoints", "log_server_url"); }
std::string Settings::AgreementUrl() const { return Value("endpoints", "agreement_url"); }
std::string Settings::SigningKey() const { return Value("endpoints", "signing_key"); }
std::string Settings::DescriptorPubkey() const { return Value("endpoints", "descriptor_pubkey"); }
std::string Settings::ProbeHost() const { return Value("network", "probe_host"); }
std::string Settings::ProbeDnsServers() const { return Joined("network", "probe_dns_servers"); }
std::string Settings::SpareDefault() const { return Joined("network", "spare_default"); }
std::string Settings::Spare8() const { return Joined("network", "spare_8"); }
std::string Settings::Spare2() const { return Joined("network", "spare_2"); }
std::string Settings::PublicResolvers() const { return Joined("network", "public_resolvers"); }
std::vector<std::string> Settings::Resolve() const { return List("network", "resolve"); }
std::string Settings::CaBundle() const { return ExpandHome(Value("network", "ca_bundle")); }
std::string Settings::CommonAppdataDir() const { return ExpandHome(Value("system", "common_appdata_dir")); }
std::string Settings::RegistryFile() const { return ExpandHome(Value("system", "registry_file")); }
std::vector<std::string> Settings::InstallRoots() const {
  std::vector<std::string> roots = List("system", "install_roots");
  for (std::string& root : roots) root = ExpandHome(root);
  return roots;
}
std::string Settings::LogFile() const { return ExpandHome(Value("system", "log_file")); }
uint32_t Settings::InstallerTimeoutSeconds() const {
  const std::string text = Value("system", "installer_timeout");
  // Relies on Validate for text that stoul can convert; its limit of 7 digits, at most 9999999,
  // also keeps the cast from losing anything.
  return text.empty() ? kDefaultInstallerTimeoutSeconds : static_cast<uint32_t>(std::stoul(text));
}

}  // namespace platform
