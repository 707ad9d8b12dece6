// CBlockChecker: the queue, the hashing thread and the delivery of verdicts.
#include "downloader/BlockChecker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "commonlib/log/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Sha256.h"

static constexpr const char* kLogModule = ".\\downloader\\BlockChecker";

namespace {

// A fifth of a block: small enough to stay in the cache between read and hash.
constexpr size_t kChunkBytes = 256 * 1024;

// Reads [offset, offset + length) of `fd` and hashes it; false when it cannot be read
// in full.
bool Sha256Of(int fd, uint64_t offset, uint64_t length, char* buffer, CBlockList::Digest& digest) {
  Sha256 sha256;
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, kChunkBytes));
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      LMXQ_ERRO("分块校验读取失败 位置:%llu %d", static_cast<unsigned long long>(offset + done), got < 0 ? errno : 0);
      return false;
    }
    sha256.Update(buffer, static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  return sha256.Finish(digest);
}

}  // namespace

CBlockChecker::~CBlockChecker() { Stop(); }

bool CBlockChecker::Start(const std::string& dataFile, std::shared_ptr<const CBlockList> list,
                          VerdictCallback onVerdict) {
  Stop();
  if (!list) return false;
  fd_ = ::open(dataFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    LMXQ_ERRO("分块校验无法打开文件 %s %d", dataFile.c_str(), errno);
    return false;
  }
  list_ = std::move(list);
  sink_ = std::make_shared<Sink>();
  sink_->onVerdict = std::move(onVerdict);
  verdictSink_ = sink_;
  if (StartThread()) return true;
  Stop();
  return false;
}

bool CBlockChecker::Check(uint32_t index, uint64_t tag) {
  if (!sink_ || !HasThread() || index >= list_->BlockCount()) return false;
  ++sink_->outstanding;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({index, tag});
  }
  queued_.notify_one();
  return true;
}

void CBlockChecker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
  }
  DestroyThread(-1);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Verdicts still on their way find no sink and are dropped.
  sink_.reset();
  verdictSink_.reset();
  list_.reset();
}

size_t CBlockChecker::Outstanding() const { return sink_ ? sink_->outstanding : 0; }

void CBlockChecker::WakeForStop() {
  // Under the lock, so a thread between its look at the stop flag and its wait cannot
  // miss the wake-up.
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.notify_all();
}

bool CBlockChecker::TakeJob(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  queued_.wait(lock, [this] { return IsStopping() || !jobs_.empty(); });
  if (IsStopping()) return false;
  job = jobs_.front();
  jobs_.pop_front();
  return true;
}

void CBlockChecker::Run() {
  auto buffer = std::make_unique<char[]>(kChunkBytes);
  Job job{};
  while (TakeJob(job)) {
    BlockVerdict verdict;
    verdict.block = job.block;
    verdict.tag = job.tag;
    CBlockList::Digest digest{};
    verdict.read = Sha256Of(fd_, list_->BlockOffset(job.block), list_->BlockLength(job.block), buffer.get(), digest);
    if (verdict.read) {
      verdict.matches = list_->Matches(job.block, digest);
      verdict.digest = CBlockList::ToHex(digest);
    }
    PostToMainThread(&CBlockChecker::Deliver, verdictSink_, verdict);
  }
}

void CBlockChecker::Deliver(const std::weak_ptr<Sink>& sink, const BlockVerdict& verdict) {
  const std::shared_ptr<Sink> live = sink.lock();
  if (!live) return;
  if (live->outstanding > 0) --live->outstanding;
  // The callback may stop or even delete the checker: `live` keeps the sink (and the
  // callback being run) alive until it returns.
  if (live->onVerdict) live->onVerdict(verdict);
}
