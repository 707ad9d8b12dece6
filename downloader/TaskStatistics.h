// The figures a task gathers for its report: bytes and running time per source, and
// the summary of the information value.
#pragma once

#include <cstdint>

#include "downloader/TaskPhase.h"

class CDownloadPeer;
class ProtoValue;
class TaskDownloadLog;

// `length` more bytes of the file came from `source` ("ws").
void AddSourceBytes(TaskDownloadLog& log, const CDownloadPeer& source, uint64_t length);
// Adds the source's running time up to `now` ("it") and restarts its count there.
void AddSourceTime(TaskDownloadLog& log, CDownloadPeer& source, uint32_t now);

struct TaskFigures {
  uint64_t size = 0;
  uint64_t downloaded = 0;  // what the resume record says is on disk
  uint64_t elapsedMs = 0;   // every attempt's running time
  TaskResult status = TaskResult::kNone;
  bool cdnUsed = false;
};
// Writes size, download_size, time_comsuming (at least 1 s), avg_speed, status, is_cdn.
void FillTaskFigures(ProtoValue& info, const TaskFigures& figures);
