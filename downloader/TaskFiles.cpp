// CTaskFiles: data file creation, final move and clean-up.
#include "downloader/TaskFiles.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "commonlib/core/FileEx.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/FileUtils.h"

// Derives a task's file names from its final path and performs the disk steps around a download.
// CreateEmptyFile sizes the data file before the bytes land, and MoveToFinalPath later renames it
// onto the target and drops the resume record. The objects hold only paths, so the methods are
// const and success is judged from the disk itself.
static constexpr const char* kLogModule = ".\\downloader\\peer\\LMFileIO";

// Each name builds on the one before, so the members must stay declared in this order. "/d" and
// "a.zip" give "/d/a.zip", then "/d/a.zip.lmdt", and from that "/d/a.zip.lmdt.lmmt" and
// "/d/a.zip.lmdt.lock".
CTaskFiles::CTaskFiles(const std::string& directory, const std::string& fileName)
    : finalPath_(directory.empty()         ? fileName
                 : directory.back() == '/' ? directory + fileName
                                           : directory + "/" + fileName),
      dataFile_(finalPath_ + ".lmdt"),
      recordFile_(dataFile_ + ".lmmt"),
      lockFile_(dataFile_ + ".lock") {}

bool CTaskFiles::IsStorableSize(uint64_t size) { return size != 0 && size <= LargestStorableSize(); }

uint64_t CTaskFiles::LargestStorableSize() {
  const auto largest = static_cast<uint64_t>(INT64_MAX);
  struct rlimit limit {};
  // Without a readable or finite limit, only the signed 64-bit file offset bounds the size.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return largest;
  return std::min(largest, static_cast<uint64_t>(limit.rlim_cur));
}

std::string CTaskFiles::FinalPathOf(const std::string& fullName) {
  return CTaskFiles(GetParentDir(fullName), GetFileName(fullName)).FinalPath();
}

bool CTaskFiles::CreateEmptyFile(uint64_t size, TaskFileError* error, uint64_t reserveFrom) const {
  CFileEx file;
  CFileExException openError;
  const uint32_t flags = CFileEx::modeReadWrite | CFileEx::shareDenyNone | CFileEx::modeNoInherit |
                         CFileEx::modeCreate | CFileEx::modeNoTruncate | CFileEx::modeNoFollow;
  struct stat before {};
  // Must run before Open, which creates a missing file; the failure path deletes only what this
  // call made.
  const bool existed = ::lstat(dataFile_.c_str(), &before) == 0;
  if (!file.Open(dataFile_, flags, &openError)) {
    LMXQ_ERRO("[CreateEmptyFile]打开错误 %d:%d %s", 1, openError.GetCode(), dataFile_.c_str());
    if (error != nullptr) *error = {"data file", dataFile_, static_cast<int>(openError.GetCode())};
    return false;
  }
  try {
    // The clamp keeps the reservation's start within the file: reserveFrom 500 with size 300
    // becomes 300.
    file.SetLength(static_cast<int64_t>(size), static_cast<int64_t>(std::min(reserveFrom, size)));
    file.Close();
  } catch (const CFileExException& e) {
    LMXQ_ERRO("CDownloadTask::SetLength %s %lld %d:%d", dataFile_.c_str(), static_cast<long long>(size), 1,
              e.GetCode());
    file.Abort();
    // An empty file of ours would pass for a data file at the next start; one that was
    // here before may hold downloaded bytes and stays.
    if (!existed) DeleteFileIfExists(dataFile_);
    if (error != nullptr) *error = {"data file", dataFile_, static_cast<int>(e.GetCode())};
    return false;
  }
  return true;
}

int32_t CTaskFiles::MoveToFinalPath() const {
  if (MoveFileWithRetry(dataFile_, finalPath_, 10)) {
    DeleteTempFiles();
    return 0;
  }
  // EIO stands in for an errno of 0, since returning 0 would report the failed move as success.
  const int32_t code = FileExists(dataFile_) ? (errno != 0 ? errno : EIO) : ENOENT;
  // No data file is fine only when the target is there; otherwise nothing was delivered.
  if (code == ENOENT && FileExists(finalPath_)) {
    DeleteTempFiles();
    return 0;
  }
  LMXQ_INFO("文件下载完成，但是文件重命名失败 et:%d", code);
  return code;
}

// Only the record goes; the lock file is removed by TaskFileLock::Release.
void CTaskFiles::DeleteTempFiles() const {
  DeleteFileIfExists(recordFile_);
  LMXQ_INFO("配置零时文件已经删除完毕");
}
