// CTaskSources: a task's source list, its event routes and the sources it retired.
#include "downloader/TaskSources.h"

#include <algorithm>
#include <random>

#include "downloader/peer/HttpDownloadPeer.h"

// Keeps a task's running sources in list_ and parks removed ones in retired_, so that a source can
// be retired from inside one of its own calls. A source made by MakeHttp from the shared recipe
// takes part once Add has routed its events and listed it. Retire undoes both and keeps the object
// alive until FreeRetired or the destructor. The lookups and speed sums read list_ alone, so a
// retired source no longer counts.
CTaskSources::CTaskSources(const TaskEnvironment& env, CDownloadTask* owner, Recipe recipe)
    : env_(env), owner_(owner), recipe_(std::move(recipe)) {}

// Going through RetireAll stops each listed source and takes its route off the host before the
// object is destroyed.
CTaskSources::~CTaskSources() {
  RetireAll();
  retired_.clear();
}

std::unique_ptr<CHttpDownloadPeer> CTaskSources::MakeHttp(const std::string& url, bool pinned) const {
  auto peer = std::make_unique<CHttpDownloadPeer>(env_.workshop, env_.manager, url, recipe_.dataFile, pinned,
                                                  recipe_.extraInfoJson);
  peer->SetTaskKey(recipe_.taskKey);
  peer->SetExpectedSize(recipe_.expectedSize);
  peer->SetFileVersions(recipe_.versions);
  return peer;
}

void CTaskSources::SetExpectedSize(uint64_t size) {
  // The recipe is changed as well as the live sources, because MakeHttp reads the size from it for
  // later ones.
  recipe_.expectedSize = size;
  for (const auto& source : list_) {
    // The cast gives null for a source of another kind, which is passed over.
    if (auto* http = dynamic_cast<CHttpDownloadPeer*>(source.get())) http->SetExpectedSize(size);
  }
}

CDownloadPeer* CTaskSources::Add(std::unique_ptr<CDownloadPeer> source) {
  CDownloadPeer* raw = source.get();
  if (Has(raw)) return raw;
  if (env_.host != nullptr) env_.host->RouteSource(raw, owner_);
  list_.push_back(std::move(source));
  return raw;
}

void CTaskSources::Retire(CDownloadPeer* source) {
  // Stop comes first, while the source is still listed and routed. A source that is not listed is
  // stopped too, but nothing else happens to it.
  source->Stop();
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->get() != source) continue;
    if (env_.host != nullptr) env_.host->UnrouteSource(source);
    retired_.push_back(std::move(*it));
    // The slot is already empty after the move, so erasing destroys no source. It does invalidate
    // the iterator, hence the return.
    list_.erase(it);
    return;
  }
}

void CTaskSources::RetireAll() {
  while (!list_.empty()) Retire(list_.front().get());
}

bool CTaskSources::Has(const CDownloadPeer* source) const {
  return std::any_of(list_.begin(), list_.end(), [source](const auto& s) { return s.get() == source; });
}

CDownloadPeer* CTaskSources::Owning(const BlockRecord* run) const {
  // Compares addresses, not contents: a null run would match the first source whose Block() is
  // null.
  const auto it = std::find_if(list_.begin(), list_.end(), [run](const auto& s) { return s->Block() == run; });
  return it == list_.end() ? nullptr : it->get();
}

bool CTaskSources::AnyIdle() const {
  return std::any_of(list_.begin(), list_.end(), [](const auto& s) { return !s->IsBusy(); });
}

uint32_t CTaskSources::SampleSpeeds() {
  uint32_t speed = 0;
  for (auto& source : list_) speed += source->SampleSpeed();
  return speed;
}

uint32_t CTaskSources::HttpAverageSpeed() const {
  uint32_t speed = 0;
  for (const auto& source : list_) {
    if (source->IsHttp()) speed += source->AverageSpeed();
  }
  return speed;
}

std::vector<std::string> CTaskSources::PickAddresses(std::vector<std::string> addresses, size_t count) {
  // One server named twice is still one server: never two sources of it.
  std::sort(addresses.begin(), addresses.end());
  // unique drops only neighbouring repeats, which is why the sort comes first: b, a, b becomes a,
  // b.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  static std::mt19937 generator{std::random_device{}()};
  std::shuffle(addresses.begin(), addresses.end(), generator);
  // Only ever shrinks: growing one address to a count of 3 would add two empty strings.
  if (addresses.size() > count) addresses.resize(count);
  return addresses;
}

CDownloadPeer* CTaskSources::FindBySerial(uint64_t serial) const {
  for (const auto& source : list_) {
    if (source->Serial() == serial) return source.get();
  }
  return nullptr;
}
