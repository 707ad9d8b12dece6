// The build settings: the file compiled into the binaries, overlaid at run time by
// the files named in $LMXQ_SETTINGS (':'-separated, later ones win). Every key has one
// typed accessor.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Settings {
 public:
  // Parses the built-in text, then the overlay (may be empty). On a malformed line,
  // an unknown section or key, or a list of the wrong form, returns nothing and puts
  // a message naming the file and line into `error`. Never half-applies an overlay.
  static std::optional<Settings> Parse(const std::string& builtinText, const std::string& overlayText,
                                       const std::string& overlayName, std::string& error);
  // The same with several overlays (file name, text), applied in order.
  using Overlay = std::pair<std::string, std::string>;
  static std::optional<Settings> Parse(const std::string& builtinText, const std::vector<Overlay>& overlays,
                                       std::string& error);

  // Loads the compiled-in settings and the $LMXQ_SETTINGS overlay and makes them
  // current. Returns false with a message when either is unusable.
  static bool Init(std::string& error);
  // The same with another build's settings text in place of this build's (a deployment
  // check reading a built installer's settings).
  static bool InitWith(const std::string& builtinText, std::string& error);
  // The current settings; on first use runs Init and ends the process (status 2)
  // with the message on standard error when the settings are unusable.
  static const Settings& Current();
  // Replaces the current settings (tests).
  static void SetCurrent(const Settings& settings);
  // Built-in text of this build.
  static const char* BuiltinText();

  // Raw value of `section`/`key`, empty when absent.
  std::string Value(const std::string& section, const std::string& key) const;

  // [strings]
  std::string Tag() const;
  std::string GameId() const;  // the decimal text; parsed by the caller
  std::string Title() const;
  // [endpoints]
  std::vector<std::string> DescriptorUrls() const;  // exactly 3
  std::string LogServerUrl() const;
  std::string AgreementUrl() const;
  std::string SigningKey() const;  // never log it
  std::string DescriptorPubkey() const;
  // [network] lists are ";"-joined dotted IPv4 addresses
  std::string ProbeHost() const;
  std::string ProbeDnsServers() const;       // 1 to 4 servers, each may carry ":port"
  std::string SpareDefault() const;          // 10 addresses
  std::string Spare8() const;                // 8 addresses
  std::string Spare2() const;                // 2 addresses
  std::string PublicResolvers() const;       // at least one server, each may carry ":port"
  std::vector<std::string> Resolve() const;  // "host:port:address" entries
  std::string CaBundle() const;
  // [system] paths have a leading "~" expanded to $HOME
  std::string CommonAppdataDir() const;
  std::string RegistryFile() const;
  std::vector<std::string> InstallRoots() const;
  std::string LogFile() const;
  // [system] installer_timeout: seconds the installer may run before it is ended (1800 when
  // the key is absent from a build's settings).
  uint32_t InstallerTimeoutSeconds() const;
  static constexpr uint32_t kDefaultInstallerTimeoutSeconds = 30 * 60;

 private:
  bool Apply(const std::string& text, const std::string& name, bool builtin, std::string& error);
  bool Validate(std::string& error) const;
  std::vector<std::string> List(const std::string& section, const std::string& key) const;
  std::string Joined(const std::string& section, const std::string& key) const;

  // "file:line: " of the entry that set the key, for the messages of Validate.
  std::string Place(const std::string& section, const std::string& key) const;

  std::map<std::string, std::string> values_;  // "section.key" -> value
  std::map<std::string, std::string> places_;  // "section.key" -> "file:line"
};

}  // namespace platform
