// TaskDownloadLog: what one download task records for its report — timestamped log
// lines, per-source bytes and running time, network-analysis entries and the summary
// figures. Shared by the task, the queue and the report; lives until the last of them
// lets go; the report hands it back through onFinished.
#pragma once

#include <cstdint>
#include <functional>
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
  // The most lines one task keeps (the latest ones): a source that fails again and
  // again must not grow the record and the report without bound.
  static constexpr size_t kMaxLines = 200;

  explicit TaskDownloadLog(CDownloadTask* owner) : owner(owner) {}

  // Appends "[time] [category] message", the message without URL credentials.
  void AddLogLine(const std::string& category, const std::string& message);
  const std::string& LastLine() const;
  // Takes over what an earlier attempt recorded: its analysis entries and per-source
  // figures. Its lines stay behind: each attempt's record and report carry only its own.
  void Absorb(const TaskDownloadLog& earlier);

  std::vector<std::string> lines;
  std::vector<AnalysisEntry> analysis;
  std::map<std::string, uint64_t> bytesPerSource;  // "ws"
  std::map<std::string, uint64_t> timePerSource;   // "it", milliseconds
  bool foundComplete = false;
  bool ended = false;
  ProtoValue information{ProtoValue::TYPE_OBJECT};
  // Valid while the task exists; the task clears it when it goes.
  CDownloadTask* owner = nullptr;
  // Set by whoever keeps the log until its report is done; called once it is.
  std::function<void(const TaskDownloadLog*)> onFinished;
};

using TaskDownloadLogPtr = std::shared_ptr<TaskDownloadLog>;
