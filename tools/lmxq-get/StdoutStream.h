// StdoutStream: `-o -`. The download lands in a private spool folder (mkdtemp, mode
// 0700, under $TMPDIR or /tmp) like any other, from every source at once; what the
// engine has booked from the start of the file on is copied to standard output as it
// grows, in order. The folder and everything in it is removed when the stream ends,
// whether the run succeeded, failed or was stopped by a signal.
#pragma once

#include <cstdint>
#include <string>

class CStdoutStream {
 public:
  explicit CStdoutStream(int out) : out_(out) {}
  ~CStdoutStream();
  CStdoutStream(const CStdoutStream&) = delete;
  CStdoutStream& operator=(const CStdoutStream&) = delete;

  // Makes the spool folder; the download's file in it is named `name`. False with the
  // errno in `error` when it cannot be made.
  bool Create(const std::string& name, int& error);
  // The path the download lands at.
  const std::string& SpoolPath() const { return path_; }
  // Copies to the output what lies below `end` in `dataFile` (the download's data file)
  // and has not been sent yet, at most a few MiB per call so that the main loop stays
  // responsive. False when the output cannot take it (closed pipe, full disk).
  bool Pump(const std::string& dataFile, uint64_t end);
  // Copies the rest of the download, up to `size` bytes, from the data file already
  // open or else from `file`.
  bool Finish(const std::string& file, uint64_t size);
  uint64_t Sent() const { return sent_; }
  // The errno of the failed write.
  int Error() const { return error_; }
  // Removes the spool folder and what is in it.
  void Remove();

 private:
  bool CopyUpTo(uint64_t end, uint64_t most);

  int out_;
  std::string dir_, path_;
  int in_ = -1;  // the data file, kept open: it is moved over the download's name at the end
  uint64_t sent_ = 0;
  int error_ = 0;
};
