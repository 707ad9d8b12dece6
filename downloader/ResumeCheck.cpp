// The resume record against its data file.
#include "downloader/ResumeCheck.h"

#include <sys/stat.h>

#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFiles.h"

static constexpr const char* kLogModule = ".\\downloader\\ResumeCheck";

ResumeVerdict CheckRecordAgainstDataFile(const TaskRecordFields& record, const std::string& dataFile,
                                         uint64_t expectedSize, bool blocksChecked) {
  struct stat st {};
  if (::lstat(dataFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, "无数据文件"};
  if (static_cast<uint64_t>(st.st_size) != expectedSize) {
    // A data file of another length was not written by this record's downloads.
    return {false, FormatA("数据文件大小与预期不符 %lld", static_cast<long long>(st.st_size))};
  }
  if (blocksChecked) return {true, {}};
  const int64_t fileTime = static_cast<int64_t>(st.st_mtime);
  if (fileTime < record.fileTime || fileTime > record.fileTime + kRecordFileTimeSlackS) {
    return {false, FormatA("数据文件时间与断点信息不符 ft:%lld 数据文件:%lld", static_cast<long long>(record.fileTime),
                           static_cast<long long>(fileTime))};
  }
  if (!record.checked && record.gaps.empty()) {
    // Nothing in an unchecked record vouches for the bytes it does not list as missing.
    return {false, "无校验的断点信息不能证明文件已完成"};
  }
  return {true, {}};
}

bool ReadResumableRecord(const CTaskFiles& files, uint64_t expectedSize, const std::string& key, CTaskMetaFile& meta,
                         TaskRecordFields& fields, TaskDownloadLog& log, bool blocksChecked) {
  if (!meta.LoadFile(files.RecordFile())) {
    LMXQ_INFO("无任务断点信息 %s", files.DataFile().c_str());
    return false;
  }
  TaskRecordFields read;
  TaskDownloadLog earlier(nullptr);
  if (!ReadTaskRecord(meta.content(), files.RecordFile(), expectedSize, key, read, earlier)) return false;
  read.checked = meta.IsChecked();
  const ResumeVerdict verdict = CheckRecordAgainstDataFile(read, files.DataFile(), expectedSize, blocksChecked);
  if (!verdict.usable) {
    LMXQ_ERRO("%s，重新下载 %s", verdict.why.c_str(), files.DataFile().c_str());
    return false;
  }
  fields = std::move(read);
  log.Absorb(earlier);
  return true;
}
