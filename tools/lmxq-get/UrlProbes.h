// UrlProbes: the first-byte probes of every URL of a run, all at once, each on a thread
// of its own. The run waits only for the probes it needs to choose its first source; a
// mirror whose server is slow to answer joins the running download when its probe
// answers, instead of holding every download up until it times out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SourceProbe.h"

class CUrlProbes {
 public:
  // Probes `urls[i]` for every i; the first one also at `pinned` when it cannot be
  // reached by name.
  CUrlProbes(const std::vector<std::string>& urls, const std::vector<std::string>& pinned,
             const ProbeSettings& settings);
  ~CUrlProbes();
  CUrlProbes(const CUrlProbes&) = delete;
  CUrlProbes& operator=(const CUrlProbes&) = delete;

  // Waits for the answer of the probe of URL `i`.
  ProbeResult Wait(size_t i);
  // The answer of the probe of URL `i`, when it has one; false while it runs.
  bool Answered(size_t i, ProbeResult& result) const;
  // Stops the probes still running (each within about a second) and waits for them.
  void Abandon();

 private:
  struct Slot {
    bool done = false;
    ProbeResult result;
  };
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<Slot> slots_;
  std::atomic<bool> abandon_{false};
  std::vector<std::thread> threads_;
};
