// The probes' threads and the answers they leave.
#include "UrlProbes.h"

CUrlProbes::CUrlProbes(const std::vector<std::string>& urls, const std::vector<std::string>& pinned,
                       const ProbeSettings& settings)
    : slots_(urls.size()) {
  ProbeSettings mine = settings;
  // Replaces any flag the caller had set, so these probes heed only Abandon.
  mine.abandon = &abandon_;
  threads_.reserve(urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    // The URL, addresses and settings are captured by value, because the thread may outlive the
    // constructor's arguments.
    threads_.emplace_back([this, i, url = urls[i], addresses = i == 0 ? pinned : std::vector<std::string>{}, mine] {
      ProbeResult result;
      ProbeSources(url, addresses, mine, result);
      // Locked only once the probe has ended, so a slow server never blocks Wait or Answered for
      // another URL.
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[i].result = std::move(result);
      slots_[i].done = true;
      answered_.notify_all();
    });
  }
}

CUrlProbes::~CUrlProbes() { Abandon(); }

ProbeResult CUrlProbes::Wait(size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return slots_[i].done; });
  return slots_[i].result;
}

bool CUrlProbes::Answered(size_t i, ProbeResult& result) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!slots_[i].done) return false;
  result = slots_[i].result;
  return true;
}

// The flag goes up before the first join, so all probes wind down together. joinable() lets the
// destructor call this again.
void CUrlProbes::Abandon() {
  abandon_ = true;
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}
