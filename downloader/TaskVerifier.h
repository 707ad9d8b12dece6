// CTaskVerifier: the task's whole-file check. When the task key is an MD5, or a SHA-256
// is expected, it hashes the data file on a thread of its own while the file lands (up
// to the booked prefix), or checks a target found complete, and tells the task on the
// main thread when a run of the thread has finished. Without either it does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "downloader/FileHasher.h"

class CTaskVerifier {
 public:
  // `onHashed` runs on the main thread after a run of the hashing thread has ended,
  // unless the verifier was stopped or destroyed meanwhile.
  CTaskVerifier(std::string key, std::function<void()> onHashed);
  ~CTaskVerifier();
  CTaskVerifier(const CTaskVerifier&) = delete;
  CTaskVerifier& operator=(const CTaskVerifier&) = delete;

  // The whole file is to have this SHA-256 (lower-case hex) too; set before a run.
  void ExpectSha256(std::string sha256);
  // The task key is an MD5, or a SHA-256 is expected: there is something to check against.
  bool HasKey() const { return hasKey_ || !sha256_.empty(); }
  // Hashes the data file as it lands; false without a key or when it cannot be read
  // (whoever checks the file then reads it afterwards).
  bool Follow(const std::string& dataFile);
  // Bytes [0, end) of the followed file are final.
  void Advance(uint64_t end);
  // Checks a complete file of `size` bytes; false when its thread cannot start.
  bool Check(const std::string& path, uint64_t size);
  // The followed file is complete with `size` bytes. True when the digest is ready at
  // once (or there is none to wait for): TakeDigest then gives it.
  bool Complete(uint64_t size);

  bool IsFinished() const { return hasher_.IsFinished(); }
  uint64_t Hashed() const { return hasher_.Hashed(); }
  // The finished run's lower-case hex MD5; "" when there was no run or it failed.
  std::string TakeDigest();
  // Whether `digest` is the key's MD5 (true without an MD5 key).
  bool Matches(const std::string& digest) const;
  // After TakeDigest: whether the finished run's SHA-256 is the expected one (true
  // when none is expected). `got` receives what was computed.
  bool Sha256Matches(std::string& got) const;
  // Stops the thread (within one chunk) and drops notices still on their way.
  void Stop();

 private:
  bool StartRun(const std::string& path);

  std::string key_;
  bool hasKey_ = false;
  std::string sha256_;
  std::function<void()> onHashed_;
  // Each run's notices hold a weak reference: a stopped run's notice finds it gone.
  std::shared_ptr<std::function<void()>> notice_;
  CFileHasher hasher_;
};
