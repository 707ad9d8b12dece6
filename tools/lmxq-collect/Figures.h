// Figures: what the dashboard, the JSON API and the CSV export show, read from the
// database for one filter (game, version, time range).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ReportStore;

struct FigureFilter {
  std::optional<int64_t> game;
  std::optional<std::string> version;
  int64_t from = 0;  // received at or after, seconds since 1970
  int64_t to = 0;    // received before
};

struct Figures {
  struct Totals {
    int64_t downloads = 0, succeeded = 0, failed = 0, cdn = 0, meanSpeed = 0, bytes = 0;
  } totals;
  int64_t bucketSeconds = 3600;
  struct TimePoint {
    int64_t start = 0, downloads = 0, succeeded = 0;
  };
  std::vector<TimePoint> timeline;
  struct SpeedBucket {
    int64_t upTo = 0;  // bytes per second, 0 for the last, open bucket
    int64_t downloads = 0;
  };
  std::vector<SpeedBucket> speeds;  // succeeded downloads by their mean speed
  struct EndCode {
    std::string version;
    int64_t status = 0;
    std::optional<int64_t> code;
    int64_t downloads = 0;
  };
  std::vector<EndCode> endCodes;
  struct Source {
    std::string source, host, kind;
    int64_t reports = 0, meanSpeed = 0, bytes = 0, failures = 0, badBlocks = 0;
    std::map<int64_t, int64_t> dropsByCode;
  };
  std::vector<Source> sources;
  std::vector<int64_t> games;         // every game with reports, for the filter
  std::vector<std::string> versions;  // every version with reports, for the filter
};

// The upper bounds of the speed distribution's buckets, bytes per second.
const std::vector<int64_t>& SpeedBucketBounds();

Figures ReadFigures(ReportStore& store, const FigureFilter& filter);
