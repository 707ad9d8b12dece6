// CFileHasher: incremental MD5 of a growing file on a worker thread.
#include "downloader/FileHasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "commonlib/log/Log.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/Sha256.h"

// Digests a file front to back on one thread while its owner moves the readable end forward. Start
// opens the file and gives the descriptor to Run, which sleeps in WaitForWork until Advance or
// Complete allows more or Stop ends it. Finish publishes the digests and wakes Wait. The mutex
// guards the counters and results that both threads use, and one condition variable signals their
// changes.
static constexpr const char* kLogModule = ".\\downloader\\FileHasher";

namespace {
// Big enough that the read calls cost nothing beside the digest, small enough that a
// stop is seen at once.
constexpr size_t kChunkBytes = 1 << 20;
}  // namespace

// Destroying a std::thread that is still joinable would terminate the program.
CFileHasher::~CFileHasher() { Stop(); }

bool CFileHasher::Start(const std::string& path, FinishedCallback finished, bool sha256) {
  Stop();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    LMXQ_ERRO("校验线程无法打开文件 %s %d", path.c_str(), errno);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = std::move(finished);
    available_ = size_ = hashed_ = 0;
    complete_ = done_ = false;
    stopping_ = false;
    withSha256_ = sha256;
    digest_.clear();
    sha256_.clear();
  }
  // The state is reset before the thread exists, and from here on the descriptor is Run's to
  // close.
  thread_ = std::thread(&CFileHasher::Run, this, fd);
  return true;
}

void CFileHasher::Advance(uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A smaller end is ignored, and so is any end after Complete, which has fixed the size.
  if (end <= available_ || complete_) return;
  available_ = end;
  changed_.notify_all();
}

// A size of 0 works too: the thread wakes with nothing to read and finishes with the digest of no
// bytes.
void CFileHasher::Complete(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_ = size;
  available_ = size;
  complete_ = true;
  changed_.notify_all();
}

// Must not be called from the finished callback, which runs on the very thread joined here. The
// lock is released before the join because the thread needs it to leave.
void CFileHasher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

bool CFileHasher::IsFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

uint64_t CFileHasher::Hashed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hashed_;
}

std::string CFileHasher::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // No thread and no result: waiting would never end.
  if (!thread_.joinable() && !done_) return {};
  changed_.wait(lock, [this] { return done_ || stopping_; });
  return done_ ? digest_ : std::string();
}

std::string CFileHasher::Sha256() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_ ? sha256_ : std::string();
}

bool CFileHasher::WaitForWork(uint64_t hashed, uint64_t& until) {
  std::unique_lock<std::mutex> lock(mutex_);
  hashed_ = hashed;
  // complete_ wakes the thread even without new bytes, so that a file hashed to its end already
  // can be finished.
  changed_.wait(lock, [&] { return stopping_ || available_ > hashed || complete_; });
  if (stopping_) return false;
  until = available_;
  return true;
}

void CFileHasher::Run(int fd) {
  MD5 digest;
  std::optional<::Sha256> sha256;
  if (withSha256_) sha256.emplace();
  auto buffer = std::make_unique<char[]>(kChunkBytes);
  uint64_t hashed = 0;
  uint64_t until = 0;
  bool readable = true;
  while (WaitForWork(hashed, until)) {
    while (hashed < until && !stopping_.load(std::memory_order_relaxed)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(until - hashed, kChunkBytes));
      const ssize_t got = ::pread(fd, buffer.get(), want, static_cast<off_t>(hashed));
      if (got < 0 && errno == EINTR) continue;
      // 0 means that the file ends before the promised position; it counts as a failure just like
      // a read error.
      if (got <= 0) {
        LMXQ_ERRO("校验线程读取失败 位置:%llu %d", static_cast<unsigned long long>(hashed), got < 0 ? errno : 0);
        readable = false;
        break;
      }
      digest.update(buffer.get(), static_cast<size_t>(got));
      if (sha256) sha256->Update(buffer.get(), static_cast<size_t>(got));
      hashed += static_cast<uint64_t>(got);
      if (chunkObserver_) chunkObserver_(hashed);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    hashed_ = hashed;
    if (stopping_) break;
    if (!readable || (complete_ && hashed >= size_)) {
      // Finish takes the same mutex, which is not recursive.
      lock.unlock();
      digest.finalize();
      if (readable) {
        Finish(digest.hex_digest(), sha256 ? sha256->FinishHex() : std::string());
      } else {
        // Empty digests stand for failure; the run still counts as done, so that waiters wake.
        Finish({}, {});
      }
      break;
    }
  }
  ::close(fd);
}

void CFileHasher::Finish(std::string digest, std::string sha256) {
  FinishedCallback finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    digest_ = std::move(digest);
    sha256_ = std::move(sha256);
    done_ = true;
    finished = finished_;
    changed_.notify_all();
  }
  // Called without the lock, so that the callback can use IsFinished or Sha256 without blocking
  // itself.
  if (finished) finished();
}
