// CTaskSources: the sources of one task. Makes the HTTP sources (by name, pinned to an
// address, or the CDN), keeps the running ones in the order they were added, has their
// events routed to the task while they run, and keeps a removed source alive until the
// queue's timer frees it (one of its own calls may still be on the stack).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloader/SourceList.h"
#include "downloader/TaskHost.h"

class CDownloadTask;
class CFileVersions;
class CHttpDownloadPeer;

class CTaskSources {
 public:
  // What every HTTP source of the task is made with.
  struct Recipe {
    std::string dataFile;
    std::string taskKey;
    uint64_t expectedSize = 0;
    std::string extraInfoJson;
    std::shared_ptr<CFileVersions> versions;
  };

  CTaskSources(const TaskEnvironment& env, CDownloadTask* owner, Recipe recipe);
  ~CTaskSources();
  CTaskSources(const CTaskSources&) = delete;
  CTaskSources& operator=(const CTaskSources&) = delete;

  std::unique_ptr<CHttpDownloadPeer> MakeHttp(const std::string& url, bool pinned) const;
  // The file's size, named by an answer after the sources were made: theirs and every
  // later one's.
  void SetExpectedSize(uint64_t size);
  // Lists the source and routes its events to the task.
  CDownloadPeer* Add(std::unique_ptr<CDownloadPeer> source);
  // Stops the source, takes it out of the list and its events off the task.
  void Retire(CDownloadPeer* source);
  void RetireAll();
  void FreeRetired() { retired_.clear(); }

  bool Has(const CDownloadPeer* source) const;
  // The listed source with this serial, or nullptr.
  CDownloadPeer* FindBySerial(uint64_t serial) const;
  // The listed source fetching `run`, or nullptr.
  CDownloadPeer* Owning(const BlockRecord* run) const;
  bool AnyIdle() const;
  size_t Count() const { return list_.size(); }
  const SourceList& List() const { return list_; }
  // Ends every source's one-second sample; the sum of their mean speeds.
  uint32_t SampleSpeeds();
  // The mean speeds of the HTTP sources, summed.
  uint32_t HttpAverageSpeed() const;

  // Up to `count` of `addresses`, picked at random.
  static std::vector<std::string> PickAddresses(std::vector<std::string> addresses, size_t count);

 private:
  TaskEnvironment env_;
  CDownloadTask* owner_;
  Recipe recipe_;
  SourceList list_;
  std::vector<std::unique_ptr<CDownloadPeer>> retired_;
};
