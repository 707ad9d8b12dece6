// MirrorSources: the sources lmxq-get hands a running task beyond the ones the task
// picks itself — the mirrors (other URLs of the same file) and the pinned addresses past
// the task's own two — and the plan of which sources a run uses under --max-sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDownloadTask;

struct ExtraSource {
  std::string url;
  std::string address;  // empty: the URL's host by name; otherwise pinned to it
};

struct SourcePlan {
  std::string taskIps;  // the pinned addresses the task takes itself (";"-joined)
  std::vector<ExtraSource> extras;
  size_t Count() const;
};

// `url` with `addresses` pinned to its host and `mirrors` by name; at most `maxSources`
// sources in all (0: every one), the URL's own first, then up to two pinned addresses,
// then the mirrors, then the other addresses.
SourcePlan PlanSources(const std::string& url, const std::vector<std::string>& addresses,
                       const std::vector<std::string>& mirrors, size_t maxSources);

// Adds each extra source to `task` as an HTTP source made like its own.
void AddExtraSources(CDownloadTask& task, const std::vector<ExtraSource>& sources);
