// File sink of the log: UTF-8 lines appended to the attached file, rolled over at a size.
#include "commonlib/log/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// Appending, never through a symbolic link, and only to a regular file of this user:
// a link or a file planted by someone else would have the log written into a victim.
std::FILE* OpenOwnLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "a");
  if (!stream) ::close(fd);
  return stream;
}

}  // namespace

bool FileLogger::Attach(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::FILE* stream = OpenOwnLogFile(path);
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
  stream_ = OpenOwnLogFile(path_);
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
