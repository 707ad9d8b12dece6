// DemoDeployment: the demo deployment of scripts/demo for end-to-end tests, in one
// directory: a generated package (tests/fixtures/demo_package.py) with its descriptor
// signed by lmxq-publish, served by nginx on 127.0.0.1 and the spare addresses 127.0.0.2-11 on one
// port; dnsmasq answering the spare-address probe and the demo host names; the log
// server checking the report's signature; and the settings overlay rendered from
// tests/fixtures/demo_settings.ini.in, the same template scripts/demo fills in.
//
//   testsupport::DemoDeployment demo;
//   ASSERT_TRUE(demo.Start(error)) << error;
//   // run demo.Program() with LMXQ_SETTINGS=demo.SettingsFile() ...
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/DnsmasqServer.h"
#include "tests/support/LogServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RangeFaultServer.h"
#include "tests/support/TempDir.h"

namespace testsupport {

struct DemoOptions {
  double sizeMib = 4;                             // payload of the package
  uint64_t rateBytes = 0;                         // nginx limit_rate per connection, 0 = none
  std::string tag = "demo-tag";                   // [strings] tag
  std::string gameId = "4";                       // [strings] game_id
  std::string firstDescriptor = "lminstall.txt";  // path of descriptor URL 1 (absent: URL 1 fails)
  // The descriptor names a package of the same size with other bytes: the download
  // arrives damaged.
  bool descriptorOfAnotherPackage = false;
  // The spare addresses 127.0.0.2-11 are served by the range fault server instead of
  // nginx, flipping a byte in the middle of every answer: the package host's pinned
  // addresses are a damaged cache.
  bool poisonedSpares = false;
  // The descriptor names a block list (lmxq-publish's default); false publishes one of
  // the older kind, without it.
  bool blockList = true;
  // When not empty, the descriptor names this Sha256 instead of the package's own (and
  // is signed all the same).
  std::string descriptorSha256;
  // Added inside the nginx server block (a rewrite for one address, max_ranges 0, ...).
  std::string nginxConfig;
};

class DemoDeployment {
 public:
  static constexpr const char* kSigningKey = "LmxqDemoKey20170";
  static constexpr const char* kFolderName = "岚禾星桥";

  explicit DemoDeployment(DemoOptions options = {});
  ~DemoDeployment();
  DemoDeployment(const DemoDeployment&) = delete;
  DemoDeployment& operator=(const DemoDeployment&) = delete;

  // Generates and serves everything and writes the settings overlay. False with a
  // message when a part cannot be started.
  bool Start(std::string& error);
  // Puts `binary` (lmxq-setup) into WorkDir()/bin, so that its hidden-mode install
  // directory, beside the program's folder, is InstallDir().
  bool InstallProgram(const std::string& binary, std::string& error);

  const std::string& WorkDir() const { return dir_.Path(); }
  std::string SettingsFile() const { return dir_.File("settings.ini"); }
  std::string Program() const { return dir_.File("bin/lmxq-setup"); }
  std::string InstallDir() const { return dir_.File(kFolderName); }
  std::string AppdataDir() const { return dir_.File("appdata"); }
  std::string WwwDir() const { return dir_.File("www"); }
  std::string LogFile() const { return dir_.File("lmxq.log"); }
  const std::string& PackageMd5() const { return packageMd5_; }
  // The MD5 the published descriptor names (another one with descriptorOfAnotherPackage).
  std::string DescriptorMd5() const;
  uint64_t PackageSize() const { return packageSize_; }
  NginxServer& Web() { return web_; }
  uint16_t WebPort() const { return web_.Port(); }
  // With poisonedSpares: the server behind the spare addresses.
  RangeFaultServer& PoisonedSpares() { return poisoned_; }
  LogServer& Logs() { return logs_; }

  // The template with every "@NAME@" replaced by its value in `values`.
  static std::string Render(const std::string& text, const std::map<std::string, std::string>& values);

 private:
  bool MakePackage(std::string& error);
  // Puts options_.descriptorSha256 into the published descriptor and signs it again.
  bool ReplaceDescriptorSha256(std::string& error);

  DemoOptions options_;
  TempDir dir_{"demo"};
  NginxServer web_;
  RangeFaultServer poisoned_;
  DnsmasqServer dns_;
  LogServer logs_;
  std::string packageMd5_;
  uint64_t packageSize_ = 0;
};

}  // namespace testsupport
