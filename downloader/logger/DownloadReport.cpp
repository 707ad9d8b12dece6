// The download report and the log part of the resume record.
#include "downloader/logger/DownloadReport.h"

#include "commonlib/core/ProtoValue.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/DownloadTask.h"
#include "downloader/logger/IDownloadRecordUploader.h"

// Renders an ended task's log as readable text, hands the result on, and stores the same log in
// compact form so that a resumed task can read it back. ProduceReport builds three sections in the
// log's information value and passes control to FinishLog, which offers that value to the
// registered uploader and then calls the holder back. WriteLogMap and ReadLogMap are a pair: they
// must agree on the short keys "tl", "nt", "ws" and "it".
static constexpr const char* kLogModule = ".\\downloader\\logger\\DownloadReport";

namespace {

// Not owned: nothing here deletes it, so whoever registers an uploader must reset this before
// destroying it.
IDownloadRecordUploader* g_uploader = nullptr;

ProtoValue SpeedLines(const TaskDownloadLog& log) {
  ProtoValue lines(ProtoValue::TYPE_ARRAY);
  for (const auto& [name, bytes] : log.bytesPerSource) {
    const auto time = log.timePerSource.find(name);
    // Only sources present in both maps get a line, since a byte count without a time gives no
    // speed.
    if (time == log.timePerSource.end()) continue;
    const uint64_t ms = time->second;
    // Bytes per second from milliseconds: 3000000 bytes in 1500 ms give 2000000. A time of 0
    // reports speed 0 instead of dividing by zero.
    const uint64_t speed = ms == 0 ? 0 : bytes * 1000 / ms;
    lines.append(FormatW("源:%s,下载速度%s/秒，耗时%d秒", name.c_str(), FormatSize(speed, true).c_str(),
                         static_cast<int>(ms / 1000)));
  }
  return lines;
}

ProtoValue AnalysisLines(const TaskDownloadLog& log) {
  ProtoValue lines(ProtoValue::TYPE_ARRAY);
  for (const AnalysisEntry& e : log.analysis) {
    lines.append(FormatW("[%s]对%s网络分析：", FormatTime(e.time).c_str(), e.domain.c_str()));
    lines.append(FormatW("Ping:%s", e.ping.c_str()));
    lines.append(FormatW("TraceRoute:%s", e.traceroot.c_str()));
    // A numeric address has no name to look up.
    if (!IsNumericAddress(e.domain)) lines.append(FormatW("Nslookup:%s", e.nslookup.c_str()));
  }
  return lines;
}

// Wraps each section in an object of its own, so the report array fixes the order of the sections.
ProtoValue SingleKey(const char* key, ProtoValue value) {
  ProtoValue object(ProtoValue::TYPE_OBJECT);
  object[key] = std::move(value);
  return object;
}

}  // namespace

IDownloadRecordUploader* IDownloadRecordUploader::Current() { return g_uploader; }
void IDownloadRecordUploader::SetCurrent(IDownloadRecordUploader* uploader) { g_uploader = uploader; }

void ProduceReport(const TaskDownloadLogPtr& log) {
  // A log that has not ended is left untouched, and its holder is not called back.
  if (!log || !log->ended) return;
  // The owner fills in its figures before any section is built. Clearing the pointer means a
  // second call won't reach for a task that may be gone.
  if (log->owner != nullptr) {
    log->owner->FillTaskStats();
    log->owner = nullptr;
  }
  ProtoValue report(ProtoValue::TYPE_ARRAY);
  report.append(SingleKey("下载源速度分析", SpeedLines(*log)));
  ProtoValue lines(ProtoValue::TYPE_ARRAY);
  for (const std::string& line : log->lines) lines.append(line);
  report.append(SingleKey("下载日志", std::move(lines)));
  report.append(SingleKey("网络分析", AnalysisLines(*log)));
  // Must precede FinishLog, which uploads the information value as it stands.
  log->information["log"] = std::move(report);
  FinishLog(log);
}

void FinishLog(const TaskDownloadLogPtr& log) {
  // A task that found its file complete skips the upload, but its holder is still called back
  // below.
  if (!log->foundComplete) {
    if (IDownloadRecordUploader* uploader = IDownloadRecordUploader::Current()) {
      uploader->AddRecord(log->information);
    } else {
      LMXQ_INFO("下载报告未上传：没有上传器 %s", log->information["file_name"].string().c_str());
    }
  }
  // The holder may drop the caller's last reference.
  const TaskDownloadLogPtr keep = log;
  if (keep->onFinished) keep->onFinished(keep.get());
}

void ReadLogMap(const ProtoValue& record, TaskDownloadLog& log) {
  if (record.type() != ProtoValue::TYPE_OBJECT) return;
  const ProtoValue& map = record["log"];
  if (map.type() != ProtoValue::TYPE_OBJECT) return;
  // The lines are an earlier attempt's: checked, but not carried into this attempt's
  // record and report, which would otherwise grow with every retry.
  const ProtoValue& tl = map["tl"];
  if (tl.type() == ProtoValue::TYPE_ARRAY) {
    // Reading the value is the check: a line that is not a string throws here, before `log` has
    // been changed.
    for (const ProtoValue& line : tl.array()) line.string();
  }
  const ProtoValue& nt = map["nt"];
  if (nt.type() == ProtoValue::TYPE_ARRAY) {
    for (const ProtoValue& item : nt.array()) {
      AnalysisEntry entry;
      // A restored entry is a stored result, with no probe still running for it.
      entry.pingPending = entry.traceRoutePending = entry.lookupPending = false;
      entry.time = item["time"].integer();
      entry.domain = item["domain"].string();
      entry.ping = item["ping"].string();
      entry.traceroot = item["traceroot"].string();
      entry.nslookup = item["nslookup"].string();
      // Entries are appended, while the two maps below overwrite by name, so reading a record
      // twice would duplicate only the analysis.
      log.analysis.push_back(std::move(entry));
    }
  }
  const ProtoValue& ws = map["ws"];
  if (ws.type() == ProtoValue::TYPE_OBJECT) {
    for (const auto& [name, value] : ws.object()) log.bytesPerSource[name] = static_cast<uint64_t>(value.integer());
  }
  const ProtoValue& it = map["it"];
  if (it.type() == ProtoValue::TYPE_OBJECT) {
    for (const auto& [name, value] : it.object()) log.timePerSource[name] = static_cast<uint64_t>(value.integer());
  }
}

void WriteLogMap(ProtoValue& record, const TaskDownloadLog& log) {
  ProtoValue map(ProtoValue::TYPE_OBJECT);
  // Empty parts leave their key out; ReadLogMap's type checks then skip them.
  if (!log.lines.empty()) {
    ProtoValue& tl = map["tl"];
    for (const std::string& line : log.lines) tl.append(line);
  }
  if (!log.analysis.empty()) {
    ProtoValue& nt = map["nt"];
    for (const AnalysisEntry& e : log.analysis) {
      ProtoValue item(ProtoValue::TYPE_OBJECT);
      // Keeps the low 32 bits as a non-negative number: -1 would be stored as 4294967295.
      item["time"] = static_cast<int64_t>(static_cast<uint32_t>(e.time));
      item["domain"] = e.domain;
      item["ping"] = e.ping;
      item["traceroot"] = e.traceroot;
      item["nslookup"] = e.nslookup;
      nt.append(std::move(item));
    }
  }
  if (!log.bytesPerSource.empty()) {
    ProtoValue& ws = map["ws"];
    for (const auto& [name, bytes] : log.bytesPerSource) ws[name] = static_cast<int64_t>(bytes);
  }
  if (!log.timePerSource.empty()) {
    ProtoValue& it = map["it"];
    for (const auto& [name, ms] : log.timePerSource) it[name] = static_cast<int64_t>(ms);
  }
  record["log"] = std::move(map);
}
