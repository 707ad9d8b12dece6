// File sink of the log: UTF-8 lines appended to the attached file.
#include "commonlib/util/FileLogger.h"

#include <filesystem>
#include <system_error>

// Appends log lines to one open stream; Attach opens the new file before closing the old, so a
// failed call leaves the previous one in use.
bool FileLogger::Attach(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::FILE* stream = std::fopen(path.c_str(), "ae");
  if (!stream) return false;
  Detach();
  stream_ = stream;
  return true;
}

void FileLogger::Detach() {
  if (stream_) std::fclose(stream_);
  // Nulled so that a repeated Detach, including the destructor's, does not close it twice.
  stream_ = nullptr;
}

FileLogger::~FileLogger() { Detach(); }

// Needs an attached stream.
void FileLogger::Write(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

bool FileLogger::IsEnabled() const { return HasOptions() && stream_ != nullptr; }
