// SideProbe: the source probe on a thread of its own, beside the engine. With the size
// known, the engine's first requests need not wait two round trips for the probe; the
// probe still tells at once, in curl's words, why a source cannot serve the file. Its
// answer reaches the main thread as a posted task. An abandoned probe stops within
// about a second and its answer is never told.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SourceProbe.h"

class CSideProbe {
 public:
  using Answer = std::function<void(const ProbeResult&)>;

  CSideProbe() = default;
  ~CSideProbe();
  CSideProbe(const CSideProbe&) = delete;
  CSideProbe& operator=(const CSideProbe&) = delete;

  // Main thread, after InitMainThreadTasks: probes `url` (by name, then its pinned
  // addresses) and hands the result to `answer` on the main thread.
  void Start(std::string url, std::vector<std::string> addresses, ProbeSettings settings, Answer answer);
  // Started and not answered yet.
  bool Pending() const;
  // Waits for the probe to end and returns its result, told here instead of on the
  // main thread; the probe must have been started.
  ProbeResult Wait();
  // Stops the probe and waits for its thread; call it before the main-thread task queue
  // shuts down.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
