// CFileHasher: the MD5 of a file (and, when asked, its SHA-256) computed on a thread
// of its own while the file is still being written. The owner says how far the file is final (Advance); the thread
// hashes up to there and waits for more, so when the last byte lands only the short
// tail is left to hash. Also checks a finished file without blocking its owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CFileHasher {
 public:
  // Runs on the hashing thread once the digest is ready or hashing has failed.
  using FinishedCallback = std::function<void()>;

  CFileHasher() = default;
  ~CFileHasher();
  CFileHasher(const CFileHasher&) = delete;
  CFileHasher& operator=(const CFileHasher&) = delete;

  // Opens `path` (never through a link) and starts hashing from its first byte as far
  // as Advance allows; false when the file cannot be opened. Stops a previous run.
  // With `sha256` the thread computes the file's SHA-256 beside its MD5.
  bool Start(const std::string& path, FinishedCallback finished = {}, bool sha256 = false);
  // Bytes [0, end) are final and will not change any more. Never moves back.
  void Advance(uint64_t end);
  // The file is complete with `size` bytes: hash up to there, then finish.
  void Complete(uint64_t size);
  // Stops the thread (mid-file too, within one chunk) and forgets the run.
  void Stop();
  // A stop has been asked for and the thread may still be running.
  bool StopRequested() const { return stopping_.load(); }
  // Runs on the hashing thread after each chunk with the bytes hashed so far; set it
  // before Start. For tests that need to hold the thread at a known point.
  void SetChunkObserver(std::function<void(uint64_t)> observer) { chunkObserver_ = std::move(observer); }

  bool IsRunning() const { return thread_.joinable(); }
  bool IsFinished() const;
  // Waits for the run to finish and returns the lower-case hex digest, or "" when the
  // file could not be read to its size (or no run was completed).
  std::string Wait();
  // After Wait: the SHA-256 in lower-case hex, when it was asked for and the file read.
  std::string Sha256() const;
  // Bytes hashed so far.
  uint64_t Hashed() const;

 private:
  void Run(int fd);
  // Waits until there is something to hash, the run is complete, or a stop.
  bool WaitForWork(uint64_t hashed, uint64_t& until);
  void Finish(std::string digest, std::string sha256);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  FinishedCallback finished_;
  uint64_t available_ = 0;
  uint64_t size_ = 0;
  uint64_t hashed_ = 0;
  bool complete_ = false;
  // Read by the thread between chunks without the lock, so a stop never waits for a
  // whole file to be hashed.
  std::atomic<bool> stopping_{false};
  std::function<void(uint64_t)> chunkObserver_;
  bool done_ = false;
  bool withSha256_ = false;
  std::string digest_;
  std::string sha256_;
};
