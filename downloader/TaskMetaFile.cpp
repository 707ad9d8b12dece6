// CTaskMetaFile: the resume record on disk.
#include "downloader/TaskMetaFile.h"

#include <cerrno>

#include "commonlib/core/FileEx.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Log.h"

static constexpr const char* kLogModule = ".\\downloader\\TaskMetaFile";

bool CTaskMetaFile::LoadFile(const std::string& path) {
  path_ = path;
  CFileEx file;
  CFileExException openError;
  if (!file.Open(path, CFileEx::modeRead | CFileEx::shareDenyWrite | CFileEx::modeNoInherit, &openError)) {
    LMXQ_ERRO("[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", 1, openError.GetCode(), path.c_str());
    SetError(openError.GetCode());
    return false;
  }
  const int64_t size = GetFileSize(path);
  if (size <= 0 || size > INT32_MAX) {
    LMXQ_ERRO("下载配置文件没有内容 %s", path.c_str());
    file.Abort();
    return false;
  }
  std::string buffer(static_cast<size_t>(size), '\0');
  uint32_t got = 0;
  try {
    got = file.Read(buffer.data(), static_cast<uint32_t>(size));
  } catch (const CFileExException& e) {
    SetError(e.GetCode());
    file.Abort();
    return false;
  }
  file.Abort();
  if (got < 1) {
    LMXQ_ERRO("下载配置Read失败 %s %d ", path.c_str(), errno);
    return false;
  }
  buffer.resize(got);
  ProtoValue value;
  bool truncated = false;
  // A record cut short would silently lose gap ranges (bytes taken as present that
  // are not); only a complete value counts.
  if (!ProtoValueFromBytes(buffer, value, &truncated) || truncated) {
    LMXQ_ERRO("下载配置文件格式错误 %s", path.c_str());
    return false;
  }
  content_ = std::move(value);
  return true;
}

bool CTaskMetaFile::Save() {
  const bool container = content_.type() == ProtoValue::TYPE_ARRAY || content_.type() == ProtoValue::TYPE_OBJECT;
  if (!container || content_.size() == 0) return false;
  const std::string staging = path_ + ".mbk";
  CFileEx file;
  CFileExException openError;
  const uint32_t flags = CFileEx::modeReadWrite | CFileEx::shareDenyWrite | CFileEx::modeNoInherit |
                         CFileEx::modeCreate | CFileEx::modeNoTruncate;
  if (!file.Open(staging, flags, &openError)) {
    LMXQ_ERRO("[CTaskMetaFile::Save]打开错误 %d:%d %s", 1, openError.GetCode(), staging.c_str());
    SetError(openError.GetCode());
    return false;
  }
  std::string bytes;
  if (!ProtoValueToBytes(content_, bytes)) {
    LMXQ_ERRO("[CTaskMetaFile::Save]编码错误 %s", staging.c_str());
    file.Abort();
    DeleteFileIfExists(staging);
    return false;
  }
  try {
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.Close();
  } catch (const CFileExException& e) {
    // A full disk: the previous record stays as it is; the half-written staging file
    // only takes room.
    LMXQ_ERRO("[CTaskMetaFile::Save]写入错误 %d:%d %s", 1, e.GetCode(), staging.c_str());
    SetError(e.GetCode());
    file.Abort();
    DeleteFileIfExists(staging);
    return false;
  }
  // One attempt: a failed move leaves the previous record, which is still consistent.
  MoveFileWithRetry(staging, path_, 0);
  return true;
}
