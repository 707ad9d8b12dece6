// CFileHasher: incremental MD5 of a growing file on a worker thread.
#include "downloader/FileHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "commonlib/log/Log.h"
#include "commonlib/util/MD5.h"

static constexpr const char* kLogModule = ".\\downloader\\FileHasher";

namespace {
// Big enough that the read calls cost nothing beside the digest, small enough that a
// stop is seen at once.
constexpr size_t kChunkBytes = 1 << 20;

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// A SHA-256 context, or none when it is not wanted or cannot be made.
MdContext Sha256Context(bool wanted) {
  if (!wanted) return nullptr;
  MdContext context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string HexOf(const unsigned char* bytes, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string FinalHex(EVP_MD_CTX* context) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (context == nullptr || EVP_DigestFinal_ex(context, bytes, &length) != 1) return {};
  return HexOf(bytes, length);
}
}  // namespace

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
  thread_ = std::thread(&CFileHasher::Run, this, fd);
  return true;
}

void CFileHasher::Advance(uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (end <= available_ || complete_) return;
  available_ = end;
  changed_.notify_all();
}

void CFileHasher::Complete(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_ = size;
  available_ = size;
  complete_ = true;
  changed_.notify_all();
}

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
  changed_.wait(lock, [&] { return stopping_ || available_ > hashed || complete_; });
  if (stopping_) return false;
  until = available_;
  return true;
}

void CFileHasher::Run(int fd) {
  MD5 digest;
  const MdContext sha256 = Sha256Context(withSha256_);
  auto buffer = std::make_unique<char[]>(kChunkBytes);
  uint64_t hashed = 0;
  uint64_t until = 0;
  bool readable = true;
  while (WaitForWork(hashed, until)) {
    while (hashed < until && !stopping_.load(std::memory_order_relaxed)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(until - hashed, kChunkBytes));
      const ssize_t got = ::pread(fd, buffer.get(), want, static_cast<off_t>(hashed));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        LMXQ_ERRO("校验线程读取失败 位置:%llu %d", static_cast<unsigned long long>(hashed), got < 0 ? errno : 0);
        readable = false;
        break;
      }
      digest.update(buffer.get(), static_cast<size_t>(got));
      if (sha256) EVP_DigestUpdate(sha256.get(), buffer.get(), static_cast<size_t>(got));
      hashed += static_cast<uint64_t>(got);
      if (chunkObserver_) chunkObserver_(hashed);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    hashed_ = hashed;
    if (stopping_) break;
    if (!readable || (complete_ && hashed >= size_)) {
      lock.unlock();
      digest.finalize();
      if (readable) {
        Finish(digest.hex_digest(), FinalHex(sha256.get()));
      } else {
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
  if (finished) finished();
}
