// PgCluster: a PostgreSQL cluster of the test's own: initdb in a temporary folder, the
// server listening only on a Unix socket there, stopped and removed with the object.
// Run as root, the server runs as the "postgres" account (it refuses root).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/lmxq-collect/SqlConnection.h"

namespace collecttest {

class PgCluster {
 public:
  PgCluster() = default;
  ~PgCluster() { Stop(); }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Start(std::string& error) {
    bin_ = FindBin();
    if (bin_.empty()) {
      error = "no PostgreSQL server (scripts/setup installs postgresql)";
      return false;
    }
    const std::string data = dir_.File("data");
    const std::string sock = dir_.File("sock");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(sock);
    if (!GiveAway({dir_.Path(), data, sock}, error)) return false;
    if (Run({bin_ + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-locale", "--no-sync"},
            "initdb") != 0) {
      error = "initdb failed: " + testsupport::ReadFile(dir_.File("initdb.log"));
      return false;
    }
    // No TCP at all: the socket in the test's folder is the only way in. fsync off: the
    // tests check what is stored, not what survives a power cut.
    const std::string options = "-c listen_addresses= -c unix_socket_directories=" + sock +
                                " -c fsync=off -c full_page_writes=off -c max_connections=200";
    if (Run({bin_ + "/pg_ctl", "-D", data, "-l", dir_.File("server.log"), "-o", options, "-w", "-t", "60", "start"},
            "pg_ctl") != 0) {
      error = "the PostgreSQL server did not start: " + testsupport::ReadFile(dir_.File("server.log"));
      return false;
    }
    running_ = true;
    return true;
  }

  void Stop() {
    if (!running_) return;
    Run({bin_ + "/pg_ctl", "-D", dir_.File("data"), "-m", "immediate", "-w", "stop"}, "pg_ctl-stop");
    running_ = false;
  }

  // A fresh database of this cluster; its URL.
  std::string CreateDatabase(const std::string& name) {
    OpenDatabase(Url("postgres"))->Script("CREATE DATABASE " + name);
    return Url(name);
  }
  std::string Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_.File("sock") + "&user=postgres";
  }

 private:
  static std::string FindBin() {
    for (const char* version : {"17", "16", "15", "14", "13"}) {
      const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
      if (std::filesystem::exists(bin + "/initdb")) return bin;
    }
    return {};
  }

  bool GiveAway(std::initializer_list<std::string> paths, std::string& error) {
    if (geteuid() != 0) return true;
    const passwd* account = getpwnam("postgres");
    if (account == nullptr) {
      error = "running as root and there is no postgres account to run the server as";
      return false;
    }
    for (const std::string& path : paths) {
      if (chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
        error = "cannot hand " + path + " to postgres";
        return false;
      }
    }
    std::filesystem::permissions(dir_.File("data"), std::filesystem::perms::owner_all);
    asRoot_ = true;
    return true;
  }

  int Run(std::vector<std::string> argv, const std::string& log) {
    if (asRoot_) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return testsupport::RunProgram(argv, dir_.File(log + ".log"), 120000);
  }

  testsupport::TempDir dir_{"pg"};
  std::string bin_;
  bool asRoot_ = false;
  bool running_ = false;
};

}  // namespace collecttest
