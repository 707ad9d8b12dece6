// Copies between the spool file and standard output.
#include "StdoutStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Eight of CopyUpTo's 1 MiB buffers at most go out in one Pump call; Finish passes UINT64_MAX
// instead and so has no such cap.
constexpr uint64_t kMostPerPump = 8ull << 20;

bool WriteAll(int fd, const char* data, size_t length, int& error) {
  while (length > 0) {
    // A pipe may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it.
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CStdoutStream::~CStdoutStream() { Remove(); }

bool CStdoutStream::Create(const std::string& name, int& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lmxq-get.XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = errno;
    return false;
  }
  dir_ = pattern;
  path_ = dir_ + "/" + name;
  return true;
}

bool CStdoutStream::CopyUpTo(uint64_t end, uint64_t most) {
  if (end <= sent_) return true;
  std::vector<char> buffer(1 << 20);
  // Compared by subtraction, because sent_ + most would wrap with Finish's UINT64_MAX. With sent_
  // = 5 MiB, end = 20 MiB and most = 8 MiB, stop is 13 MiB.
  const uint64_t stop = end - sent_ > most ? sent_ + most : end;
  while (sent_ < stop) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), stop - sent_));
    const ssize_t n = ::pread(in_, buffer.data(), want, static_cast<off_t>(sent_));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ends before `stop`, which counts as EIO.
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    if (!WriteAll(out_, buffer.data(), static_cast<size_t>(n), error_)) return false;
    sent_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool CStdoutStream::Pump(const std::string& dataFile, uint64_t end) {
  if (end <= sent_) return true;
  if (in_ < 0) in_ = ::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_ < 0) return true;  // not made yet
  return CopyUpTo(end, kMostPerPump);
}

bool CStdoutStream::Finish(const std::string& file, uint64_t size) {
  if (in_ < 0) in_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_ < 0) {
    error_ = errno;
    return false;
  }
  return CopyUpTo(size, UINT64_MAX);
}

void CStdoutStream::Remove() {
  // Resetting in_ and dir_ makes a second call harmless, such as the destructor's after an
  // explicit Remove.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}
