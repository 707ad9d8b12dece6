// DownloadEventCenter: synchronous broadcast over a snapshot of the listeners.
#include "downloader/DownloadEventCenter.h"

#include <algorithm>

#include "commonlib/core/ProtoValue.h"
#include "downloader/DAEventListener.h"

DownloadEventCenter& DownloadEventCenter::Instance() {
  static DownloadEventCenter center;
  return center;
}

void DownloadEventCenter::Broadcast(int32_t type, int32_t a, int32_t b, const ProtoValue& payload) {
  // A copy, so a listener that removes itself (or adds another) does not disturb this event.
  const std::vector<DAEventListener*> snapshot = listeners_;
  for (DAEventListener* listener : snapshot) listener->OnEvent(type, a, b, payload);
}

void DownloadEventCenter::AddListener(DAEventListener* listener) {
  if (!HasListener(listener)) listeners_.push_back(listener);
}

void DownloadEventCenter::RemoveListener(DAEventListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool DownloadEventCenter::HasListener(DAEventListener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}
