// The report's figures of a task.
#include "downloader/TaskStatistics.h"

#include <algorithm>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "downloader/DownloadPeer.h"
#include "downloader/TaskDownloadLog.h"

// Gathers bytes and running time per source into the task's log and writes the summary figures
// into the report value. Log entries are keyed by display name, so sources sharing a name add up
// and nameless ones are left out.
void AddSourceBytes(TaskDownloadLog& log, const CDownloadPeer& source, uint64_t length) {
  const std::string name = source.GetDisplayName();
  if (!name.empty()) log.bytesPerSource[name] += length;
}

void AddSourceTime(TaskDownloadLog& log, CDownloadPeer& source, uint32_t now) {
  const std::string name = source.GetDisplayName();
  if (name.empty()) return;
  // The lookup creates a zero entry, so a source that has not started is listed too.
  uint64_t& total = log.timePerSource[name];
  if (source.FirstStartTick() == 0) return;
  total += now - source.FirstStartTick();
  // Moving the start keeps time from counting twice: started at 1000, calls at 4000 and 4500 add
  // 3000 and 500.
  source.SetFirstStartTick(now);
}

void FillTaskFigures(ProtoValue& info, const TaskFigures& f) {
  info["size"] = static_cast<int64_t>(f.size);
  info["download_size"] = static_cast<int64_t>(f.downloaded);
  info["time_comsuming"] = static_cast<int64_t>(std::max<uint64_t>(1, f.elapsedMs / 1000));
  // Works from milliseconds, not the rounded seconds: 3000 bytes in 1500 ms give 2000 per second,
  // beside a time of 1.
  info["avg_speed"] = static_cast<int64_t>(f.elapsedMs == 0 ? 0 : f.downloaded * 1000 / f.elapsedMs);
  info["status"] = static_cast<int32_t>(f.status);
  info["is_cdn"] = f.cdnUsed ? 1 : 0;
}
