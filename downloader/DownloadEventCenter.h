// DownloadEventCenter: the engine's event broadcast. Sources announce their results
// here instead of calling their task; the registered listeners receive them.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class DAEventListener;
class ProtoValue;

// Event types sent by the download sources.
enum DownloadEventType : int32_t {
  kEventRangeCompleted = 5,
  kEventSourceResolved = 6,
  kEventSourceRedirected = 7,
  kEventSourceRetry = 9,
  // Whole blocks at the front of a source's run are written.
  kEventBlocksWritten = 10,
  // The answer to a request asked to the end of a file of unknown size named its size
  // (payload "size").
  kEventSizeFound = 11,
};

class DownloadEventCenter {
 public:
  static DownloadEventCenter& Instance();

  // Delivers the event to every listener registered when the call starts, in
  // registration order; listeners added or removed meanwhile do not change that.
  void Broadcast(int32_t type, int32_t a, int32_t b, const ProtoValue& payload);
  // Appends the listener unless it is already registered.
  void AddListener(DAEventListener* listener);
  void RemoveListener(DAEventListener* listener);
  bool HasListener(DAEventListener* listener) const;

  // The engine's one-second timer and whether the engine is started (set by the queue).
  bool IsRunning() const { return running_; }
  void SetRunning(bool running) { running_ = running; }
  int GetTimerId() const { return timerId_; }
  void SetTimerId(int id) { timerId_ = id; }

 private:
  DownloadEventCenter() = default;

  std::vector<DAEventListener*> listeners_;
  int timerId_ = 0;
  bool running_ = false;
};
