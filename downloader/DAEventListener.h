// DAEventListener: receiver of the download engine's events (the task queue is the
// only one in this program).
#pragma once

#include <cstdint>

class ProtoValue;

class DAEventListener {
 public:
  virtual ~DAEventListener() = default;
  // `payload` is an object; its "peer" names the source that sent the event.
  virtual void OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& payload) = 0;
};
