// File sink of the log: UTF-8 lines appended to the attached file, rolled over at a size.
#include "commonlib/log/FileLogger.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

bool FileLogger::Attach(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::FILE* stream = std::fopen(path.c_str(), "ae");
  if (!stream) return false;
  std::fseek(stream, 0, SEEK_END);
  std::lock_guard<std::mutex> guard(SinkLock());
  if (stream_) std::fclose(stream_);
  stream_ = stream;
  path_ = path;
  size_ = std::ftell(stream);
  return true;
}

void FileLogger::Detach() {
  std::lock_guard<std::mutex> guard(SinkLock());
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
}

FileLogger::~FileLogger() { Detach(); }

void FileLogger::Roll() {
  std::fclose(stream_);
  std::rename(path_.c_str(), (path_ + ".1").c_str());
  stream_ = std::fopen(path_.c_str(), "ae");
  size_ = 0;
}

void FileLogger::Write(const std::string& line) {
  if (size_ > 0 && size_ + static_cast<long>(line.size()) > kRollBytes) Roll();
  if (!stream_) return;
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  size_ += static_cast<long>(line.size());
}

bool FileLogger::IsEnabled() const { return HasOptions() && stream_ != nullptr; }
