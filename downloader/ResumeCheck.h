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
  std::string why;  // set when not usable: why the download starts over
};

// `record` as read from disk against the data file at `dataFile` for a task of
// `expectedSize` bytes: a data file of another size, or with a time before "ft" or
// more than the slack after it, was changed by someone else; a record without its
// check key is trusted for the gaps it lists, never as proof that nothing is missing.
// With `blocksChecked` (a block list checks every block on disk before it is trusted)
// only the size matters: a changed or unvouched file costs its bad blocks, not a start
// over.
ResumeVerdict CheckRecordAgainstDataFile(const TaskRecordFields& record, const std::string& dataFile,
                                         uint64_t expectedSize, bool blocksChecked = false);

// Loads the record of `files` into `meta`, reads it for a task of `expectedSize` and
// `key` and checks it against the data file. True with `fields` (and the earlier
// attempt's figures in `log`) when the task may resume from it; false, with the reason
// logged, otherwise.
bool ReadResumableRecord(const CTaskFiles& files, uint64_t expectedSize, const std::string& key, CTaskMetaFile& meta,
                         TaskRecordFields& fields, TaskDownloadLog& log, bool blocksChecked = false);
