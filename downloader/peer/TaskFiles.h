// CTaskFiles: the files of one download task — the final path, the data file that
// receives the bytes (final path + ".lmdt"), its resume record (+ ".lmmt") — and the
// task-level operations on them: pre-sizing the data file, the final move, clean-up.
#pragma once

#include <cstdint>
#include <string>

class CTaskFiles {
 public:
  // `directory` may be empty (a bare file name stays relative).
  CTaskFiles(const std::string& directory, const std::string& fileName);

  const std::string& FinalPath() const { return finalPath_; }
  const std::string& DataFile() const { return dataFile_; }
  const std::string& RecordFile() const { return recordFile_; }

  // Creates the data file if missing and gives it exactly `size` bytes, reserving the
  // disk space so that a full disk fails here rather than mid-download. Bytes already
  // in the file below `size` are kept.
  bool CreateEmptyFile(uint64_t size) const;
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
};
