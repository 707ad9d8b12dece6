// The demo deployment for end-to-end tests: package, nginx, dnsmasq, log server, settings.
#include "tests/support/DemoDeployment.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "commonlib/platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ed25519Key.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

const char* const kPublishTool = LMXQ_SOURCE_DIR "/tools/lmxq-publish/lmxq-publish";
const char* const kHosts[] = {"update.lmxq.demo", "update2.lmxq.demo", "dl.lmxq.demo", "log.lmxq.demo"};
constexpr const char* kProbeHost = "probe.cdn.lmxq.demo";
// The probe's answer that selects the ten-address spare list.
constexpr const char* kProbeSentinel = "1.1.1.1";

// Returns the rest of the first line that starts with the name and a space: "SIZE 2048" gives
// "2048". The space keeps longer names from matching; a missing field gives "".
std::string Field(const std::string& output, const std::string& name) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

DemoDeployment::DemoDeployment(DemoOptions options) : options_(std::move(options)) {}

// The servers stop here in the body, before any member is destroyed, so their working directory
// still exists while they shut down.
DemoDeployment::~DemoDeployment() {
  logs_.Stop();
  dns_.Stop();
  web_.Stop();
  poisoned_.Stop();
}

std::string DemoDeployment::Render(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out = text;
  for (const auto& [name, value] : values) {
    const std::string placeholder = "@" + name + "@";
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // cannot loop forever. Placeholders without an entry in `values` stay as they are.
    for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

// The order matters: keygen writes the key that signs the descriptor, and the package must exist
// before the descriptor is made from it. The runs append to one log, so an error text also shows
// the output of the earlier steps.
bool DemoDeployment::MakePackage(std::string& error) {
  const std::string log = dir_.File("package.log");
  if (RunProgram({kPublishTool, "keygen", WorkDir()}, log) != 0) {
    error = "lmxq-publish keygen failed: " + ReadFile(log);
    return false;
  }
  if (RunProgram({"python3", std::string(LMXQ_FIXTURES_DIR) + "/demo_package.py", "--out", WwwDir(), "--size-mib",
                  std::to_string(options_.sizeMib)},
                 log) != 0) {
    error = "demo_package.py failed: " + ReadFile(log);
    return false;
  }
  const std::string output = ReadFile(log);
  packageMd5_ = Field(output, "MD5");
  // The leading "0" turns a missing field into 0, where stoull would throw on an empty string;
  // "02048" still reads as 2048.
  packageSize_ = std::stoull("0" + Field(output, "SIZE"));

  std::string published = WwwDir() + "/lminstaller.exe";
  if (options_.descriptorOfAnotherPackage) {
    published = dir_.File("other-package.exe");
    std::string bytes = ReadFile(WwwDir() + "/lminstaller.exe");
    // Inverting the last byte keeps the size but changes the hashes. The descriptor is made from
    // this copy, while the web root keeps the unchanged package.
    bytes.back() = static_cast<char>(bytes.back() ^ 0xff);
    std::ofstream(published, std::ios::binary) << bytes;
  }
  std::vector<std::string> publish = {
      kPublishTool, "descriptor",
      "--package",  published,
      "--url",      "http://dl.lmxq.demo:" + std::to_string(web_.options.port) + "/lminstaller.exe",
      "--version",  "1.0.0.1",
      "--sign",     dir_.File("descriptor-key.pem"),
      "--out",      WwwDir()};
  if (!options_.blockList) publish.push_back("--no-blocks");
  if (RunProgram(publish, log) != 0) {
    error = "lmxq-publish descriptor failed: " + ReadFile(log);
    return false;
  }
  return options_.descriptorSha256.empty() || ReplaceDescriptorSha256(error);
}

bool DemoDeployment::ReplaceDescriptorSha256(std::string& error) {
  const std::string path = WwwDir() + "/lminstall.txt";
  std::string text = ReadFile(path);
  const size_t key = text.find("\nSha256=");
  if (key == std::string::npos) {
    error = "the published descriptor names no Sha256";
    return false;
  }
  // 8 is the length of "\nSha256=". The replacement stops before '\r' or '\n', so the line end is
  // kept.
  const size_t value = key + 8;
  text.replace(value, text.find_first_of("\r\n", value) - value, options_.descriptorSha256);
  Ed25519Key signer;
  signer.privateKeyFile = dir_.File("descriptor-key.pem");
  // The old signature does not cover the changed text. Signing comes before either file is
  // written, so a failure here leaves the published pair as it was.
  const std::string signature = signer.Sign(text, WorkDir());
  if (signature.empty()) {
    error = "cannot sign the changed descriptor";
    return false;
  }
  std::ofstream(path, std::ios::binary) << text;
  std::ofstream(path + ".sig", std::ios::binary) << signature << "\n";
  return true;
}

// Goes from what others depend on to what depends on them: port, package, web server, DNS and log
// server, and last the settings file, which needs the ports of all three. On failure, servers
// already started are left to the destructor.
bool DemoDeployment::Start(std::string& error) {
  for (const char* sub : {"www", "appdata", "bin", "Games"}) fs::create_directories(dir_.File(sub));
  web_.options.root = WwwDir();
  web_.options.addresses.clear();
  for (int i = 1; i <= 11; ++i) web_.options.addresses.push_back("127.0.0." + std::to_string(i));
  web_.options.limitRateBytes = options_.rateBytes;
  web_.options.extraServerConfig = options_.nginxConfig;
  // The port is part of the descriptor's package URL: reserve it before the package.
  web_.options.port = FindFreePort(web_.options.addresses);
  if (web_.options.port == 0) {
    error = "no free port on 127.0.0.1-11";
    return false;
  }
  if (options_.poisonedSpares) web_.options.addresses.resize(1);
  if (!MakePackage(error) || !web_.Start(error)) return false;
  if (options_.poisonedSpares) {
    RangeFaultOptions spares;
    for (int i = 2; i <= 11; ++i) spares.addresses.push_back("127.0.0." + std::to_string(i));
    spares.port = web_.Port();
    spares.file = WwwDir() + "/lminstaller.exe";
    spares.mode = "flip";
    if (!poisoned_.Start(error, spares)) return false;
  }

  // This answer makes the program choose the ten spares, which are the addresses served above.
  dns_.AddRecord(kProbeHost, kProbeSentinel);
  for (const char* host : kHosts) dns_.AddRecord(host, "127.0.0.1");
  if (!dns_.Start(error) || !logs_.Start(kSigningKey, error)) return false;

  const std::string text = ReadFile(std::string(LMXQ_FIXTURES_DIR) + "/demo_settings.ini.in");
  if (text.empty()) {
    error = "demo_settings.ini.in is missing";
    return false;
  }
  const std::string settings = Render(text, {{"WORK", WorkDir()},
                                             {"WEB_PORT", std::to_string(web_.Port())},
                                             {"DNS_PORT", std::to_string(dns_.Port())},
                                             {"LOG_PORT", std::to_string(logs_.Port())},
                                             {"SIGNING_KEY", kSigningKey},
                                             {"TAG", options_.tag},
                                             {"GAME_ID", options_.gameId},
                                             {"FIRST_DESCRIPTOR", options_.firstDescriptor}});
  std::ofstream(SettingsFile(), std::ios::binary) << settings;
  return true;
}

std::string DemoDeployment::DescriptorMd5() const {
  std::istringstream descriptor(ReadFile(WwwDir() + "/lminstall.txt"));
  std::string line;
  while (std::getline(descriptor, line)) {
    // Drops the '\r' of a CRLF line: in "Md5=abc\r" the last other character is at 6, and 6 - 3
    // gives the length 3. An empty value gives length 0.
    if (line.rfind("Md5=", 0) == 0) return line.substr(4, line.find_last_not_of("\r") - 3);
  }
  return {};
}

bool DemoDeployment::InstallProgram(const std::string& binary, std::string& error) {
  std::error_code ec;
  // A hard link cannot replace an existing file, so the old program goes first. An error here is
  // ignored, because the next call sets `ec` anew.
  fs::remove(Program(), ec);
  // A hard link when both lie on one file system; the program's own path is the link's.
  fs::create_hard_link(binary, Program(), ec);
  // Linking fails across file systems, and then a copy is made. `ec` holds the outcome of the last
  // attempt, so a failed link followed by a good copy counts as success.
  if (ec) fs::copy_file(binary, Program(), ec);
  if (ec) error = "cannot put " + binary + " into " + Program() + ": " + ec.message();
  return !ec;
}

}  // namespace testsupport
