// TaskDownloadLog: what one download task records for its report — timestamped log
// lines, per-source bytes and running time, network-analysis entries and the summary
// figures. Shared by the task, the queue and the report; lives until the last of them
// lets go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"

class CDownloadTask;

// One network-analysis result (only ever restored from a resume record).
struct AnalysisEntry {
  bool pingPending = true;
  bool traceRoutePending = true;
  bool lookupPending = true;
  std::string domain;
  std::string ping;
  std::string traceroot;
  std::string nslookup;
  int64_t time = 0;
};

class TaskDownloadLog {
 public:
  explicit TaskDownloadLog(CDownloadTask* owner) : owner(owner) {}

  // Appends "[time] [category] message".
  void AddLogLine(const std::string& category, const std::string& message);
  const std::string& LastLine() const;

  std::vector<std::string> lines;
  std::vector<AnalysisEntry> analysis;
  std::map<std::string, uint64_t> bytesPerSource;  // "ws"
  std::map<std::string, uint64_t> timePerSource;   // "it", milliseconds
  bool foundComplete = false;
  bool ended = false;
  ProtoValue information{ProtoValue::TYPE_OBJECT};
  // Valid while the task exists; the task clears it when it goes.
  CDownloadTask* owner = nullptr;
};

using TaskDownloadLogPtr = std::shared_ptr<TaskDownloadLog>;
