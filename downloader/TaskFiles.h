// CTaskFiles: the files of one download task — the final path, the data file that
// receives the bytes (final path + ".lmdt"), its resume record (+ ".lmmt"), the lock
// file that claims them (data file + ".lock") — and the task-level operations on them:
// pre-sizing the data file, the final move, clean-up.
#pragma once

#include <cstdint>
#include <string>

// Which of a task's files could not be made, and the errno that said why.
struct TaskFileError {
  std::string what;  // "data file" or "lock file"
  std::string path;
  int error = 0;
};

class CTaskFiles {
 public:
  // `directory` may be empty (a bare file name stays relative).
  CTaskFiles(const std::string& directory, const std::string& fileName);
  // The final path a full name gives: the form under which the queue knows its tasks,
  // whatever runs of "/" or trailing "/" the caller typed.
  static std::string FinalPathOf(const std::string& fullName);

  const std::string& FinalPath() const { return finalPath_; }
  const std::string& DataFile() const { return dataFile_; }
  const std::string& RecordFile() const { return recordFile_; }
  const std::string& LockFile() const { return lockFile_; }

  // A size a file can have here: above 0, within off_t and within this process's
  // file-size limit (beyond it a write would end the process with SIGXFSZ).
  static bool IsStorableSize(uint64_t size);
  // The largest such size.
  static uint64_t LargestStorableSize();

  // Creates the data file if missing and gives it exactly `size` bytes, reserving the
  // disk space so that a full disk fails here rather than mid-download. Bytes already
  // in the file below `size` are kept. A symbolic link at the data file's name is
  // refused, never followed. A data file created here is removed again when it cannot
  // be given its size. On failure `error`, when given, says why.
  // `reserveFrom`: bytes below it may be landing while this runs (a request that asked
  // for the file before its size was known); their space is not reserved again, as a
  // file system without reservation would have it emulated by writing over them.
  bool CreateEmptyFile(uint64_t size, TaskFileError* error = nullptr, uint64_t reserveFrom = 0) const;
  // Moves the data file over the final path (with retries) and deletes the resume
  // record. Returns 0, or the errno of a failed move; a missing data file counts as
  // success (the target was complete before any download).
  int32_t MoveToFinalPath() const;
  // Deletes the resume record.
  void DeleteTempFiles() const;

 private:
  std::string finalPath_;
  std::string dataFile_;
  std::string recordFile_;
  std::string lockFile_;
};
