// lmxq-collect: the operator's report collector. Reads its options, opens (and
// migrates) the database, then serves until SIGTERM or SIGINT; on either it stops
// taking connections, answers what is in flight and writes every accepted report
// before it exits.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "tools/lmxq-collect/CollectMetrics.h"
#include "tools/lmxq-collect/CollectOptions.h"
#include "tools/lmxq-collect/CollectServer.h"
#include "tools/lmxq-collect/EventLog.h"
#include "tools/lmxq-collect/KeyRing.h"
#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/ReportStore.h"
#include "tools/lmxq-collect/ReportWriter.h"

namespace {

// Starts the collector and takes it down in order. main settles options, keys and database, each
// failure ending the process before anything is served; Serve then runs the writer and the server
// on threads of their own while the main thread waits for a signal. The store is created in main
// and so outlives both of them.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Stops at the first entry that fails and leaves its message in `error`; key files are loaded
// before the keys given directly.
bool LoadKeys(const CollectOptions& options, KeyRing& keys, std::string& error) {
  for (const std::string& file : options.keyFiles) {
    if (!keys.LoadFile(file, error)) return false;
  }
  for (const std::string& entry : options.keys) {
    if (!keys.Add(entry, error)) return false;
  }
  return true;
}

// Blocks the stop signals in every thread; the main thread then waits for them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // New threads inherit this mask, so it must be set before the writer and server start theirs. A
  // thread without it could take the signal, whose default action ends the process with reports
  // still queued.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a connection the client has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  return set;
}

int Serve(const CollectOptions& options, const KeyRing& keys, const Pseudonymizer& pseudonyms, ReportStore& store) {
  const sigset_t stop = StopSignals();
  CollectMetrics metrics;
  // Days become seconds, 30 giving 2592000; 0 stays 0, which turns purging off.
  ReportWriter writer(store, metrics, options.retentionDays * 86400, options.purgeEverySeconds, Now);
  writer.Start();
  CollectServer server(options.server, keys, pseudonyms, store, writer, metrics, Now);
  std::string error;
  if (!server.Bind(error)) {
    LogEvent("cannot_start", {{"error", error}});
    // The writer is already running here; its destructor stops and joins it.
    return 1;
  }
  std::thread serving([&server] { server.Run(); });
  const std::string url = "http://" + options.server.host + ":" + std::to_string(server.Port()) + "/";
  LogEvent("listening", {{"url", url}, {"games", keys.GameList()}});
  std::printf("lmxq-collect listening on %s\n", url.c_str());
  // Standard output is buffered in full when it is not a terminal, so without the flush whoever
  // reads a pipe would not see the line yet.
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  LogEvent("stopping", {{"signal", signal == SIGTERM ? "SIGTERM" : "SIGINT"}});
  // The server goes first, because requests in flight wait on futures that only the running writer
  // fulfils. With the writer stopped first, their Submit() would be answered with ok = false.
  server.Stop();
  serving.join();
  writer.Stop();
  LogEvent("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CollectOptions options;
  std::string error;
  if (!ParseCollectOptions({argv + 1, argv + argc}, options, error)) {
    std::fprintf(stderr, "lmxq-collect: %s\n%s", error.c_str(), CollectUsage());
    return 2;
  }
  // Help and version return before the state directory or a key is touched.
  if (options.help) return std::fputs(CollectUsage(), stdout), 0;
  if (options.version) return std::printf("lmxq-collect %s\n", LMXQ_VERSION), 0;
  KeyRing keys;
  std::error_code ec;
  std::filesystem::create_directories(options.stateDir, ec);
  ::chmod(options.stateDir.c_str(), 0700);
  std::string pseudonymKey;
  // The keys are loaded first, and if that fails the pseudonym key is not looked at.
  if (!LoadKeys(options, keys, error) || !LoadOrCreatePseudonymKey(options.pseudonymKeyFile, pseudonymKey, error)) {
    LogEvent("cannot_start", {{"error", error}});
    return 1;
  }
  const Pseudonymizer pseudonyms(pseudonymKey, options.rawPersonalData);
  try {
    ReportStore store(options.database);
    LogEvent("database", {{"url", RedactDatabaseUrl(options.database)},
                          {"schema_version", std::to_string(store.SchemaVersion())},
                          {"personal_data", options.rawPersonalData ? "raw" : "pseudonymised"},
                          {"retention_days", std::to_string(options.retentionDays)}});
    return Serve(options, keys, pseudonyms, store);
  } catch (const SqlError& e) {
    LogEvent("cannot_start", {{"error", e.what()}});
    return 1;
  }
}
