// CLMDownloadFileIO: bounded positioned writes into the download data file.
#include "downloader/peer/LMDownloadFileIO.h"

#include <algorithm>

#include "commonlib/http/HttpError.h"
#include "commonlib/log/Log.h"

static constexpr const char* kLogModule = ".\\downloader\\peer\\LMFileIO";

namespace {
// The task creates the data file; a writer that found it missing (moved away by the
// final rename, removed by someone) must fail its block rather than start a new,
// mostly empty file that a later move would deliver as the download.
constexpr uint32_t kDataFileFlags =
    CFileEx::modeReadWrite | CFileEx::shareDenyNone | CFileEx::modeNoInherit | CFileEx::modeNoFollow;
}  // namespace

bool CLMDownloadFileIO::Open(const std::string& path, uint64_t position, uint64_t lastByte, uint64_t requestLast) {
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  position_ = position;
  const auto endOf = [](uint64_t last) { return last == UINT64_MAX ? UINT64_MAX : last + 1; };
  end_ = endOf(lastByte);
  ceiling_ = std::max(end_, endOf(requestLast));
  lowered_ = end_ < ceiling_;
  cut_ = false;
  discarded_ = false;
  written_.store(0, std::memory_order_release);
  CFileExException error;
  if (!file_.Open(path, kDataFileFlags, &error)) {
    LMXQ_ERRO("[CDownloadFileIO]打开错误 %d:%d %s", 1, error.GetCode(), path.c_str());
    SetError(http::kSys, error.GetCode());
    return false;
  }
  return true;
}

int CLMDownloadFileIO::Write(const void* data, size_t length) {
  if (!file_.IsOpen()) {
    SetError(http::kUser, http::kFileNotOpen);
    return -1;
  }
  if (length == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (discarded_) {
    SetError(http::kUser, http::kRangeRefused);
    return -1;
  }
  // Room left in the block; 0 once the last byte is written (or if the start lies past it).
  const uint64_t room = position_ >= end_ ? 0 : end_ - position_;
  const bool overflow = length > room;
  const size_t toWrite = overflow ? static_cast<size_t>(room) : length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  try {
    while (done < toWrite) {
      const size_t chunk = std::min<size_t>(toWrite - done, 1u << 30);
      file_.WriteAt(position_, bytes + done, static_cast<uint32_t>(chunk));
      position_ += chunk;
      done += chunk;
      written_.fetch_add(chunk, std::memory_order_acq_rel);
    }
  } catch (const CFileExException& e) {
    LMXQ_ERRO("[CDownloadFileIO]打开错误 %d:%d", 1, e.GetCode());
    SetError(http::kSys, e.GetCode());
    return -1;
  }
  if (overflow && lowered_) {
    cut_ = true;
    return static_cast<int>(toWrite);
  }
  if (overflow) {
    LMXQ_ERRO("[CDownloadFileIO]数据超出块范围 pos:%llu len:%llu end:%llu %s",
              static_cast<unsigned long long>(position_), static_cast<unsigned long long>(length - toWrite),
              static_cast<unsigned long long>(end_ - 1), path_.c_str());
    SetError(http::kUser, http::kBlockMismatch);
    return -1;
  }
  return static_cast<int>(length);
}

uint64_t CLMDownloadFileIO::ShrinkTo(uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t applied = std::max(end, position_);
  if (applied < end_) {
    end_ = applied;
    lowered_ = true;
  }
  ceiling_ = end_;
  return end_;
}

uint64_t CLMDownloadFileIO::RaiseTo(uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cut_ && !discarded_) end_ = std::max(end_, std::min(end, ceiling_));
  return end_;
}

bool CLMDownloadFileIO::ReachedLoweredEnd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lowered_ && position_ >= end_;
}

void CLMDownloadFileIO::Close() {
  if (file_.IsOpen()) file_.Abort();
  ClearError();
}

void CLMDownloadFileIO::Reset() { discarded_ = true; }
