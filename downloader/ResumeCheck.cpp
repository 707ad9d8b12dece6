// The resume record against its data file.
#include "downloader/ResumeCheck.h"

#include <sys/stat.h>

#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/FileVersions.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/TaskFiles.h"

static constexpr const char* kLogModule = ".\\downloader\\ResumeCheck";

bool NoteDataFile(const std::string& dataFile, TaskRecordFields& fields) {
  struct stat st {};
  if (::lstat(dataFile.c_str(), &st) != 0) return false;
  fields.fileTime = static_cast<int64_t>(st.st_mtime);
  fields.fileDevice = static_cast<uint64_t>(st.st_dev);
  fields.fileInode = static_cast<uint64_t>(st.st_ino);
  return true;
}

ResumeVerdict CheckRecordAgainstDataFile(const TaskRecordFields& record, const std::string& dataFile,
                                         uint64_t expectedSize, bool blocksChecked) {
  struct stat st {};
  if (::lstat(dataFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, "无数据文件", {}};
  if (static_cast<uint64_t>(st.st_size) != expectedSize) {
    // A data file of another length was not written by this record's downloads.
    return {false, FormatA("数据文件大小与预期不符 %lld", static_cast<long long>(st.st_size)), {}};
  }
  if (blocksChecked) return {true, {}, {}};
  // The time alone lets a file put in its place within the slack pass; the file the
  // engine wrote keeps its device and inode however its bytes land.
  if (record.fileInode != 0 &&
      (static_cast<uint64_t>(st.st_dev) != record.fileDevice || static_cast<uint64_t>(st.st_ino) != record.fileInode)) {
    return {false, "数据文件已被另一个文件替换",
            "the data file was replaced since the partial download was saved; starting over"};
  }
  const int64_t fileTime = static_cast<int64_t>(st.st_mtime);
  if (fileTime < record.fileTime || fileTime > record.fileTime + kRecordFileTimeSlackS) {
    return {false,
            FormatA("数据文件时间与断点信息不符 ft:%lld 数据文件:%lld", static_cast<long long>(record.fileTime),
                    static_cast<long long>(fileTime)),
            {}};
  }
  if (!record.checked && record.gaps.empty()) {
    // Nothing in an unchecked record vouches for the bytes it does not list as missing.
    return {false, "无校验的断点信息不能证明文件已完成", {}};
  }
  return {true, {}, {}};
}

namespace {

// Whether `record` was made for the task's URL. Records written before the URL was kept
// name it only through the versions of its servers: one whose versions are all of other
// URLs was made for another.
bool MadeForUrl(const TaskRecordFields& record, const std::string& url) {
  const std::string key = CFileVersions::KeyOf(url);
  if (!record.urlKey.empty()) return record.urlKey == key;
  return record.validators.empty() || record.validators.count(key) != 0;
}

}  // namespace

ResumeVerdict ReadResumableRecord(const CTaskFiles& files, const ResumeTask& task, CTaskMetaFile& meta,
                                  TaskRecordFields& fields, TaskDownloadLog& log, bool blocksChecked) {
  if (!meta.LoadFile(files.RecordFile())) {
    LMXQ_INFO("无任务断点信息 %s", files.DataFile().c_str());
    return {false, "无任务断点信息", {}};
  }
  TaskRecordFields read;
  TaskDownloadLog earlier(nullptr);
  if (!ReadTaskRecord(meta.content(), files.RecordFile(), task.expectedSize, task.key, read, earlier)) {
    return {false, "断点信息不可用", {}};
  }
  read.checked = meta.IsChecked();
  ResumeVerdict verdict;
  if (!MadeForUrl(read, task.url)) {
    verdict = {false, "断点信息属于其他URL", "the partial download was made for another URL; starting over"};
  } else {
    verdict = CheckRecordAgainstDataFile(read, files.DataFile(), task.expectedSize, blocksChecked);
  }
  if (!verdict.usable) {
    LMXQ_ERRO("%s，重新下载 %s", verdict.why.c_str(), files.DataFile().c_str());
    return verdict;
  }
  fields = std::move(read);
  log.Absorb(earlier);
  return verdict;
}
