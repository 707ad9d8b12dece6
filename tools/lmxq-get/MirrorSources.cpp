// Mirrors and extra pinned addresses as sources of the task.
#include "MirrorSources.h"

#include <algorithm>

#include "downloader/DownloadTask.h"

namespace {
// The task pins its URL's host to at most this many of the addresses it is given.
constexpr size_t kTaskPinned = 2;
}  // namespace

size_t SourcePlan::Count() const {
  size_t pinned = 0;
  for (size_t at = 0; !taskIps.empty() && at != std::string::npos; at = taskIps.find(';', at + 1)) ++pinned;
  return 1 + pinned + extras.size();
}

SourcePlan PlanSources(const std::string& url, const std::vector<std::string>& addresses,
                       const std::vector<std::string>& mirrors, size_t maxSources) {
  size_t room = maxSources == 0 ? addresses.size() + mirrors.size() : maxSources - 1;
  SourcePlan plan;
  const size_t taskPinned = std::min({kTaskPinned, addresses.size(), room});
  for (size_t i = 0; i < taskPinned; ++i) plan.taskIps += (i == 0 ? "" : ";") + addresses[i];
  room -= taskPinned;
  for (size_t i = 0; i < mirrors.size() && room > 0; ++i, --room) plan.extras.push_back({mirrors[i], ""});
  for (size_t i = taskPinned; i < addresses.size() && room > 0; ++i, --room) plan.extras.push_back({url, addresses[i]});
  return plan;
}

void AddExtraSources(CDownloadTask& task, const std::vector<ExtraSource>& sources) {
  for (const ExtraSource& source : sources) {
    if (!task.AddHttpSource(source.url, source.address)) return;
  }
}
