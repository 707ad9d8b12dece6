// CTaskMetaFile: reads and writes a task's resume record — one binary-encoded
// ProtoValue — through a staging file that replaces the record in one rename, so a
// reader never sees half a record.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpError.h"
#include "downloader/RangeList.h"

class TaskDownloadLog;

class CTaskMetaFile {
 public:
  // Remembers `path`, reads the file and decodes it into content(). False when the
  // file is missing, empty, unreadable, cut short or not a value.
  bool LoadFile(const std::string& path);
  // Writes content() to the remembered path through path + ".mbk". False when the
  // content is empty or the staging file could not be written.
  bool Save();

  ProtoValue& content() { return content_; }
  const ProtoValue& content() const { return content_; }
  const std::string& GetPath() const { return path_; }
  // The loaded record carried its check key (records written before it existed do not).
  bool IsChecked() const { return checked_; }
  int32_t GetErrorType() const { return et_; }
  int32_t GetErrorCode() const { return ec_; }

 private:
  void SetError(int32_t code) {
    et_ = http::kSys;
    ec_ = code;
  }

  ProtoValue content_;
  int32_t ec_ = 0;
  int32_t et_ = 0;
  bool checked_ = false;
  std::string path_;
};

// Adds the gaps of a record's "gl" value to `gaps`; false when an element is not a sane
// range of a file of `expectedSize` bytes (0: of any size).
bool ReadGapList(const ProtoValue& gl, uint64_t expectedSize, RangeList& gaps);

// Bytes a record says are on disk: its "fs" less its gaps; 0 for a record without a
// size or with a gap list that is not sane.
uint64_t RecordedBytes(const ProtoValue& record);

// What a task keeps in its resume record beside its log; the record's keys in brackets.
struct TaskRecordFields {
  int64_t fileTime = 0;     // "ft": the data file's modification time when saved
  uint64_t size = 0;        // "fs": the file's expected size
  std::string key;          // "fh": the task key (an MD5 or any text)
  uint64_t otherBytes = 0;  // "ps": bytes from sources other than HTTP
  uint64_t elapsedMs = 0;   // "ct": running time of every attempt so far
  bool cdnUsed = false;     // "is_cdn": read only; no writer sets it
  RangeList gaps;           // "gl": what is not on disk, [{start, end}, ...]
  // "vd": the version each server serves, {server key: its ETag or else Last-Modified}
  // (CFileVersions); absent when none is known.
  std::map<std::string, std::string> validators;
  // "uk": the key of the URL the record was made for (CFileVersions::KeyOf); empty in
  // records written before it was kept.
  std::string urlKey;
  // "fd", "fi": the data file's device and inode when saved; absent (0, 0) in records
  // written before they were kept.
  uint64_t fileDevice = 0;
  uint64_t fileInode = 0;
  bool checked = false;  // read only: the record carried its "ck" (set by whoever loaded it)
};

// The record of `fields` and `log` ("log").
ProtoValue MakeTaskRecord(const TaskRecordFields& fields, const TaskDownloadLog& log);

// Reads the record at `path` for a task of `expectedSize` and `key`. False, with the
// reason logged, for a value that is not a record, one of another file (size or key),
// one with gaps that are not sane, or one with a key of the wrong kind; `fields` and
// `log` are then untouched.
bool ReadTaskRecord(const ProtoValue& record, const std::string& path, uint64_t expectedSize, const std::string& key,
                    TaskRecordFields& fields, TaskDownloadLog& log);
