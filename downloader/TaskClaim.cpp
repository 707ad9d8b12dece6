// Claiming a task's files.
#include "downloader/TaskClaim.h"

#include <cerrno>
#include <filesystem>

#include "commonlib/log/Log.h"
#include "downloader/TaskCodes.h"
#include "downloader/TaskFileLock.h"
#include "downloader/TaskFiles.h"

static constexpr const char* kLogModule = ".\\downloader\\DownloadTask";

int32_t ClaimTaskFiles(const CTaskFiles& files, std::optional<uint64_t> expectedSize, TaskFileLock& lock,
                       TaskFileError& failure) {
  if (expectedSize && !CTaskFiles::IsStorableSize(*expectedSize)) {
    // Size 0 would make a gap list without end, and a size no file can have fails
    // only deep inside the download (or ends the process at the file-size limit).
    LMXQ_ERRO("文件大小无效，无法下载 %s %llu", files.FinalPath().c_str(),
              static_cast<unsigned long long>(*expectedSize));
    return kTaskCodeBadSize;
  }
  const TaskFileLock::Result claim = lock.Acquire(files.LockFile());
  if (claim == TaskFileLock::Result::kBusy) {
    LMXQ_ERRO("文件正被其他下载任务使用 %s", files.FinalPath().c_str());
    return kTaskCodeFilesInUse;
  }
  if (claim == TaskFileLock::Result::kFailed) {
    LMXQ_ERRO("创建锁文件失败 %s %d", files.LockFile().c_str(), lock.ErrorCode());
    failure = {"lock file", files.LockFile(), lock.ErrorCode()};
    return kTaskCodeCreateFileFailed;
  }
  std::error_code error;
  if (std::filesystem::is_symlink(files.DataFile(), error)) {
    LMXQ_ERRO("数据文件是符号链接，拒绝写入 %s", files.DataFile().c_str());
    failure = {"data file", files.DataFile(), ELOOP};
    return kTaskCodeCreateFileFailed;
  }
  return 0;
}
