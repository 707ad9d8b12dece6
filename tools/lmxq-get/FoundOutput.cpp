// A file found at --out: read once, under the download's lock, against every check given.
#include "FoundOutput.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/Sha256.h"
#include "downloader/TaskFileLock.h"

namespace {

// Classifies whatever already stands at the output path, reading it at most once and feeding each
// chunk to the digests asked for. ExistingOutput first looks at file type, leftovers of an
// unfinished download and size, then puts the signal watch in place, takes the lock and calls
// OutputMatches. The signal handler and the read loop share one atomic flag: the handler sets it
// through this pointer, and the loop looks at it between chunks.
std::atomic<int>* g_watched = nullptr;

// Keeps the first signal: the exchange succeeds only while the flag is 0, so a SIGTERM after
// SIGINT leaves 2 there.
extern "C" void OnCheckSignal(int signalNumber) {
  int none = 0;
  if (g_watched != nullptr) g_watched->compare_exchange_strong(none, signalNumber);
}

// The stop signals only raise a flag while the file is read. They go in before the lock
// file appears: a signal sent as soon as it is seen must end the read, not the process.
class SignalWatch {
 public:
  explicit SignalWatch(std::atomic<int>& signal) {
    // Set before the handlers go in, so that the handler finds its flag from the first call. Being
    // one global, it serves one watch at a time.
    g_watched = &signal;
    struct sigaction action = {};
    action.sa_handler = OnCheckSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~SignalWatch() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3] = {};
};

// Feeds the file's blocks to their own SHA-256 and compares each with the list.
class BlockMatcher {
 public:
  explicit BlockMatcher(const CBlockList* list) : list_(list) {}
  bool Wanted() const { return list_ != nullptr; }
  // Cuts the data at block borders, which need not fall on chunk borders. With 1.25 MiB blocks,
  // the second 1 MiB chunk gives 0.25 MiB to block 0 and 0.75 MiB to block 1. Call it only when
  // Wanted() holds, since list_ is used unchecked.
  void Update(const char* data, size_t length) {
    while (length > 0 && matches_) {
      const uint64_t left = list_->BlockLength(block_) - inBlock_;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, length));
      block_sha256_.Update(data, take);
      data += take;
      length -= take;
      inBlock_ += take;
      if (inBlock_ == list_->BlockLength(block_)) EndBlock();
    }
  }
  // The count catches a short file: its cut-off block never reaches EndBlock, so block_ stays
  // below BlockCount() though nothing mismatched.
  bool Matches() const { return matches_ && block_ == list_->BlockCount(); }

 private:
  void EndBlock() {
    CBlockList::Digest digest{};
    matches_ = block_sha256_.Finish(digest) && list_->Matches(block_, digest);
    ++block_;
    inBlock_ = 0;
  }

  const CBlockList* list_;
  Sha256 block_sha256_;
  uint32_t block_ = 0;
  uint64_t inBlock_ = 0;
  bool matches_ = true;
};

}  // namespace

bool OutputMatches(const GetOptions& options, const CBlockList* blocks, const std::atomic<int>& signal,
                   std::string& failed) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(options.out.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return false;
  MD5 md5;
  Sha256 sha256;
  BlockMatcher matcher(blocks);
  std::vector<char> chunk(1 << 20);
  while (signal.load() == 0) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (!options.md5.empty()) md5.update(chunk.data(), n);
    if (!options.sha256.empty()) sha256.Update(chunk.data(), n);
    if (matcher.Wanted()) matcher.Update(chunk.data(), n);
    // A short read is the end or an error, and ferror tells which. A file of exactly 1 MiB takes a
    // second read, of 0 bytes.
    if (n < chunk.size()) {
      if (std::ferror(file.get()) != 0) return false;
      break;
    }
  }
  if (signal.load() != 0) return false;
  if (!options.md5.empty()) {
    md5.finalize();
    if (ToLower(md5.hex_digest()) != options.md5) failed = "--md5";
  }
  if (failed.empty() && !options.sha256.empty() && sha256.FinishHex() != options.sha256) failed = "--sha256";
  if (failed.empty() && matcher.Wanted() && !matcher.Matches()) failed = "--blocks";
  return true;
}

Found ExistingOutput(const GetOptions& options, const CBlockList* blocks, std::atomic<int>& signal, std::string& why) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing, and a link to a
  // regular file is foreign below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(options.out, ec))) return Found::kNothing;
  const int64_t size = GetFileSize(options.out);
  const bool checkable = !options.md5.empty() || !options.sha256.empty() || blocks != nullptr;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(options.out, ec))) {
    why = options.out + " exists and is not a regular file";
  } else if (FileExists(options.out + ".lmdt.lmmt")) {
    why = options.out + " exists beside an unfinished download of the same name";
  } else if (checkable) {
    // Names the first check given, for the cases with no result of their own: a wrong size, a lock
    // not obtained or a failed read.
    std::string failed = options.md5.empty() ? (options.sha256.empty() ? "--blocks" : "--sha256") : "--md5";
    if (!options.sizeGiven || size == static_cast<int64_t>(options.size)) {
      // Declared before the lock and so destroyed after it: the signals still only raise the flag
      // while the lock object goes away.
      const SignalWatch watch(signal);
      TaskFileLock lock;
      if (lock.Acquire(options.out + ".lmdt.lock") == TaskFileLock::Result::kHeld) {
        std::string first;
        const bool read = OutputMatches(options, blocks, signal, first);
        if (!read && signal.load() != 0) return Found::kInterrupted;
        if (read && first.empty()) return Found::kComplete;
        if (read) failed = first;
      }
    }
    why = options.out + " exists and does not match " + failed;
  } else if (options.sizeGiven) {
    if (size == static_cast<int64_t>(options.size)) return Found::kUnverified;
    why = FormatA("%s exists with %lld bytes, not the %llu of %s", options.out.c_str(), static_cast<long long>(size),
                  static_cast<unsigned long long>(options.size), options.sizeFrom.c_str());
  } else {
    why = options.out + " exists (give --size, --md5, --sha256 or --blocks to check it is this file)";
  }
  why += "; --force replaces it";
  return Found::kForeign;
}
