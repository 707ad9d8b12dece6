// CTaskVerifier: the hashing thread's runs and their notices to the main thread.
#include "downloader/TaskVerifier.h"

#include <algorithm>
#include <cctype>

#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

namespace {

// Hashes a file in one run at a time and compares the results with the task key and an expected
// SHA-256. Follow opens a run that Advance feeds and Complete closes, while Check opens and closes
// one at once. The end of a run is posted to the main thread, after which TakeDigest comes before
// the two match calls. A key that is not exactly 32 hex digits is no MD5 and is not compared.
bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

void DeliverNotice(const std::weak_ptr<std::function<void()>>& notice, int) {
  // The locked pointer keeps the function alive during the call, even if it stops the verifier and
  // so resets notice_.
  if (auto live = notice.lock()) (*live)();
}

}  // namespace

CTaskVerifier::CTaskVerifier(std::string key, std::function<void()> onHashed)
    : key_(std::move(key)), hasKey_(IsMd5Text(key_)), onHashed_(std::move(onHashed)) {}

CTaskVerifier::~CTaskVerifier() { Stop(); }

bool CTaskVerifier::StartRun(const std::string& path) {
  Stop();
  notice_ = std::make_shared<std::function<void()>>(onHashed_);
  std::weak_ptr<std::function<void()>> weak = notice_;
  // The callback runs on the hashing thread: the notice goes to the main thread.
  return hasher_.Start(
      path, [weak] { PostToMainThread(&DeliverNotice, weak, 0); }, !sha256_.empty());
}

void CTaskVerifier::ExpectSha256(std::string sha256) { sha256_ = ToLower(sha256); }

bool CTaskVerifier::Follow(const std::string& dataFile) { return HasKey() && StartRun(dataFile); }

void CTaskVerifier::Advance(uint64_t end) {
  if (hasher_.IsRunning()) hasher_.Advance(end);
}

bool CTaskVerifier::Check(const std::string& path, uint64_t size) {
  if (!StartRun(path)) return false;
  hasher_.Complete(size);
  return true;
}

bool CTaskVerifier::Complete(uint64_t size) {
  // False means the digest is still being computed and the notice will tell when it is done.
  if (!hasher_.IsRunning() || hasher_.IsFinished()) return true;
  hasher_.Complete(size);
  return false;
}

std::string CTaskVerifier::TakeDigest() { return hasher_.IsRunning() ? hasher_.Wait() : std::string(); }

bool CTaskVerifier::Matches(const std::string& digest) const {
  if (!hasKey_) return true;
  // With an MD5 key, an empty digest from a failed run counts as a mismatch.
  return !digest.empty() && ToLower(digest) == ToLower(key_);
}

bool CTaskVerifier::Sha256Matches(std::string& got) const {
  got = hasher_.Sha256();
  return sha256_.empty() || got == sha256_;
}

void CTaskVerifier::Stop() {
  // Dropped before the thread is stopped, so a notice posted in its last moments finds nothing to
  // call.
  notice_.reset();
  hasher_.Stop();
}
