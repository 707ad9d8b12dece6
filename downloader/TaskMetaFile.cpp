// CTaskMetaFile: the resume record on disk.
#include "downloader/TaskMetaFile.h"

#include <cerrno>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValueException.h"
#include "commonlib/log/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "downloader/TaskDownloadLog.h"
#include "downloader/logger/DownloadReport.h"

static constexpr const char* kLogModule = ".\\downloader\\TaskMetaFile";

namespace {

// The key that carries the digest of the record's encoding without that key. Records
// written before it existed lack it and are read as they are.
constexpr const char* kCheckKey = "ck";

std::string DigestOf(const ProtoValue& value) {
  std::string bytes;
  if (!ProtoValueToBytes(value, bytes)) return {};
  MD5 digest(bytes.data(), bytes.size());
  return digest.hex_digest();
}

ProtoValue WithoutCheck(const ProtoValue& record) {
  if (record.type() != ProtoValue::TYPE_OBJECT || !record.contains(kCheckKey)) return record;
  ProtoValue unchecked(ProtoValue::TYPE_OBJECT);
  for (const auto& [key, value] : record.object()) {
    if (key != kCheckKey) unchecked[key] = value;
  }
  return unchecked;
}

// The record without its check key, and whether the key's digest fits it (true when
// there is no key).
bool VerifyCheck(const ProtoValue& record, ProtoValue& unchecked) {
  unchecked = WithoutCheck(record);
  if (record.type() != ProtoValue::TYPE_OBJECT || !record.contains(kCheckKey)) return true;
  const ProtoValue& check = record[kCheckKey];
  return check.type() == ProtoValue::TYPE_STRING && !check.string().empty() && check.string() == DigestOf(unchecked);
}

}  // namespace

bool CTaskMetaFile::LoadFile(const std::string& path) {
  path_ = path;
  checked_ = false;
  CFileEx file;
  CFileExException openError;
  if (!file.Open(path, CFileEx::modeRead | CFileEx::shareDenyWrite | CFileEx::modeNoInherit | CFileEx::modeNoFollow,
                 &openError)) {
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
  ProtoValue unchecked;
  if (!VerifyCheck(value, unchecked)) {
    // A flipped bit in a gap's bounds still decodes, and would have bytes that were
    // never fetched count as present.
    LMXQ_ERRO("下载配置文件校验失败 %s", path.c_str());
    return false;
  }
  checked_ = value.type() == ProtoValue::TYPE_OBJECT && value.contains(kCheckKey);
  content_ = std::move(unchecked);
  return true;
}

bool CTaskMetaFile::Save() {
  const bool container = content_.type() == ProtoValue::TYPE_ARRAY || content_.type() == ProtoValue::TYPE_OBJECT;
  if (!container || content_.size() == 0) return false;
  const std::string staging = path_ + ".mbk";
  CFileEx file;
  CFileExException openError;
  // Truncated: a longer leftover must not trail the new record. Never through a link:
  // the record bytes would land in whatever file it points at.
  const uint32_t flags = CFileEx::modeReadWrite | CFileEx::shareDenyWrite | CFileEx::modeNoInherit |
                         CFileEx::modeCreate | CFileEx::modeNoFollow;
  if (!file.Open(staging, flags, &openError)) {
    LMXQ_ERRO("[CTaskMetaFile::Save]打开错误 %d:%d %s", 1, openError.GetCode(), staging.c_str());
    SetError(openError.GetCode());
    return false;
  }
  // The check is taken over the value as a reader will decode it: an empty array or
  // object (a gap list of a complete file, a log without lines) reads back as null.
  ProtoValue checked;
  std::string bytes;
  if (ProtoValueToBytes(WithoutCheck(content_), bytes) && ProtoValueFromBytes(bytes, checked) &&
      checked.type() == ProtoValue::TYPE_OBJECT) {
    checked[kCheckKey] = DigestOf(checked);
  }
  if (checked.isNull() || !ProtoValueToBytes(checked, bytes)) {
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

bool ReadGapList(const ProtoValue& gl, uint64_t expectedSize, RangeList& gaps) {
  if (gl.isNull()) return true;
  if (gl.type() != ProtoValue::TYPE_ARRAY) return false;
  for (const ProtoValue& item : gl.array()) {
    if (item.type() != ProtoValue::TYPE_OBJECT) return false;
    const uint64_t s = static_cast<uint64_t>(item["start"].integer());
    const uint64_t e = static_cast<uint64_t>(item["end"].integer());
    if (s > e) return false;
    if (expectedSize != 0 && e > expectedSize - 1) return false;
    AddRange(gaps, s, e);
  }
  return true;
}

uint64_t RecordedBytes(const ProtoValue& record) {
  try {
    const int64_t size = record["fs"].integer();
    RangeList gaps;
    if (size <= 0 || !ReadGapList(record["gl"], 0, gaps)) return 0;
    const uint64_t missing = MissingUpTo(gaps, static_cast<uint64_t>(size) - 1);
    return missing >= static_cast<uint64_t>(size) ? 0 : static_cast<uint64_t>(size) - missing;
  } catch (const ProtoValueException&) {
    return 0;
  }
}

ProtoValue MakeTaskRecord(const TaskRecordFields& fields, const TaskDownloadLog& log) {
  ProtoValue record(ProtoValue::TYPE_OBJECT);
  record["ft"] = fields.fileTime;
  record["fs"] = static_cast<int64_t>(fields.size);
  record["fh"] = fields.key;
  record["ps"] = static_cast<int64_t>(fields.otherBytes);
  record["ct"] = static_cast<int64_t>(fields.elapsedMs);
  WriteLogMap(record, log);
  ProtoValue gl(ProtoValue::TYPE_ARRAY);
  for (const ByteRange& r : fields.gaps) {
    ProtoValue item(ProtoValue::TYPE_OBJECT);
    item["start"] = static_cast<int64_t>(r.first);
    item["end"] = static_cast<int64_t>(r.last);
    gl.append(std::move(item));
  }
  record["gl"] = std::move(gl);
  // New keys: readers that do not know them pass them by.
  if (!fields.urlKey.empty()) record["uk"] = fields.urlKey;
  if (fields.fileInode != 0) {
    record["fd"] = static_cast<int64_t>(fields.fileDevice);
    record["fi"] = static_cast<int64_t>(fields.fileInode);
  }
  if (!fields.validators.empty()) {
    ProtoValue vd(ProtoValue::TYPE_OBJECT);
    for (const auto& [origin, validator] : fields.validators) vd[origin] = validator;
    record["vd"] = std::move(vd);
  }
  return record;
}

bool ReadTaskRecord(const ProtoValue& record, const std::string& path, uint64_t expectedSize, const std::string& key,
                    TaskRecordFields& fields, TaskDownloadLog& log) {
  if (record.type() != ProtoValue::TYPE_OBJECT) {
    LMXQ_ERRO("断点信息格式错误，重新下载 %s", path.c_str());
    return false;
  }
  try {
    TaskRecordFields read;
    read.fileTime = record["ft"].integer();
    read.size = static_cast<uint64_t>(record["fs"].integer());
    read.key = record["fh"].string();
    read.otherBytes = static_cast<uint64_t>(record["ps"].integer());
    read.elapsedMs = static_cast<uint64_t>(record["ct"].integer());
    read.cdnUsed = record["is_cdn"].integer() != 0;
    const ProtoValue& vd = record["vd"];
    if (!vd.isNull() && vd.type() != ProtoValue::TYPE_OBJECT) {
      LMXQ_ERRO("断点信息版本标识无效，重新下载 %s", path.c_str());
      return false;
    }
    if (!vd.isNull()) {
      for (const auto& [origin, validator] : vd.object()) read.validators[origin] = validator.string();
    }
    if (record.contains("uk")) read.urlKey = record["uk"].string();
    if (record.contains("fi")) {
      read.fileDevice = static_cast<uint64_t>(record["fd"].integer());
      read.fileInode = static_cast<uint64_t>(record["fi"].integer());
    }
    LMXQ_INFO("save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s", static_cast<long long>(read.fileTime),
              static_cast<long long>(expectedSize), static_cast<long long>(read.size), key.c_str(), read.key.c_str());
    if (read.size != expectedSize || ToLower(read.key) != ToLower(key)) {
      // Another package's bytes must never be mixed into this one.
      LMXQ_ERRO("断点信息属于其他文件(大小或MD5不同)，重新下载 %s", path.c_str());
      return false;
    }
    if (!ReadGapList(record["gl"], expectedSize, read.gaps)) {
      LMXQ_ERRO("断点信息缺口列表无效，重新下载 %s", path.c_str());
      return false;
    }
    ReadLogMap(record, log);
    fields = std::move(read);
    return true;
  } catch (const ProtoValueException& e) {
    LMXQ_ERRO("断点信息格式错误(%s)，重新下载 %s", e.GetMessage().c_str(), path.c_str());
    return false;
  }
}
