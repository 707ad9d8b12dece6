// Report: one download record as the collector stores it, with its per-source rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One source of a download: what its speed line and the log lines say about it.
struct SourceRow {
  std::string source;   // the engine's display name: an address, or a host for domain and CDN sources
  std::string host;     // the host the source fetched from
  std::string address;  // the address it connected to, when the report names one
  std::string kind;     // "domain", "ip", "cdn" or "redirect"
  int64_t bytes = 0;    // speed x seconds: the report gives only these two, rounded
  int64_t seconds = 0;
  int64_t speed = 0;              // bytes per second
  std::optional<int64_t> dropEt;  // why the source was dropped (its last failure), if it was
  std::optional<int64_t> dropEc;
};

struct Report {
  std::string digest;  // keyed hash of the whole record: the same record posted again is recognised
  int64_t receivedAt = 0;
  int64_t gameId = 0;
  std::string version;
  std::string productId;
  std::string os;
  std::string loginIp;  // stored form: a network prefix unless raw values are asked for
  std::string mac;      // stored form: a keyed hash unless raw values are asked for
  std::string ftime;
  std::string fileName;
  int64_t status = 0;  // 1 succeeded, 2 failed, 0 not ended
  std::optional<int64_t> endCode;
  int64_t size = 0;
  int64_t downloadSize = 0;
  int64_t timeConsuming = 0;
  int64_t avgSpeed = 0;
  int64_t isCdn = 0;
  std::string logText;
  std::string analysisText;
  std::vector<SourceRow> sources;
};
