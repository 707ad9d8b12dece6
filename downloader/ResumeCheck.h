// Whether a resume record may be applied to the data file beside it. A record stands
// for the bytes of one data file: the file it was saved with, at the size and time it
// names. CheckRecordAgainstDataFile is the one place that decides a record does not
// describe its data file; every reader of records (the task, lmxq-get's "resuming"
// line) goes through ReadResumableRecord.
#pragma once

#include <cstdint>
#include <string>

#include "downloader/TaskMetaFile.h"

class CTaskFiles;
class TaskDownloadLog;

// How far the data file's time may run ahead of the record's "ft": the bytes of runs
// still in flight when the record was last saved land after it (the task saves again
// once a second while the file changes).
inline constexpr int64_t kRecordFileTimeSlackS = 5;

struct ResumeVerdict {
  bool usable = false;
  std::string why;     // set when not usable: why the download starts over (the log's words)
  std::string notice;  // set when the user is to hear of it: the same in the user's words
  explicit operator bool() const { return usable; }
};

// The data file's time, device and inode into `fields` ("ft", "fd", "fi"); false when it
// cannot be read.
bool NoteDataFile(const std::string& dataFile, TaskRecordFields& fields);

// `record` as read from disk against the data file at `dataFile` for a task of
// `expectedSize` bytes: a data file of another size, another file than the one the
// record was saved with (its device and inode), or one with a time before "ft" or more
// than the slack after it, was changed by someone else; a record without its check key
// is trusted for the gaps it lists, never as proof that nothing is missing. With
// `blocksChecked` (a block list checks every block on disk before it is trusted) only the
// size matters: a changed or unvouched file costs its bad blocks, not a start over.
ResumeVerdict CheckRecordAgainstDataFile(const TaskRecordFields& record, const std::string& dataFile,
                                         uint64_t expectedSize, bool blocksChecked = false);

// What a record is held against: the task's size, key (an MD5 or any text) and URL.
struct ResumeTask {
  uint64_t expectedSize = 0;
  std::string key;
  std::string url;
};

// Loads the record of `files` into `meta`, reads it for `task` and checks it against the
// data file. Usable, with `fields` (and the earlier attempt's figures in `log`), when the
// task may resume from it; otherwise the reason, logged. A record made for another URL
// is another file's, however alike their sizes.
ResumeVerdict ReadResumableRecord(const CTaskFiles& files, const ResumeTask& task, CTaskMetaFile& meta,
                                  TaskRecordFields& fields, TaskDownloadLog& log, bool blocksChecked = false);
