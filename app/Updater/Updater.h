// Updater: the network half of one installation attempt. Fetches the package
// descriptor (three URLs in turn), reads the package's URL, size, MD5, version and CDN
// settings from it, starts the package download in the engine and reports progress
// and results to its listener. Every result from another subsystem is first posted to
// the driver's own helper object, so the handlers run later from the main loop, one at
// a time, never inside the call of the subsystem that reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IGameEventListener;

class Updater {
 public:
  // Messages of the helper object.
  static constexpr uint32_t kDescriptorFetchedMessage = 2024;
  static constexpr uint32_t kProgressMessage = 2025;
  static constexpr uint32_t kDownloadFinishedMessage = 2026;
  static constexpr const char* kPackageName = "lminstaller.exe";
  static constexpr const char* kFailureMessage = "安装失败";

  Updater(std::string packageDirectory, IGameEventListener* listener);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Creates the helper object; 0 or a system error code.
  int Init();
  // Requests the next descriptor URL.
  void FetchNextDescriptor();
  // Starts over at the first descriptor URL.
  void Retry();
  // Stops the descriptor request and the package download, and drops the helper.
  void Stop();

  // Read from the last descriptor (empty before one was read).
  const std::string& PackageUrl() const;
  const std::string& PackageMd5() const;
  const std::string& PackageVersion() const;
  const std::string& FinalPath() const;
  bool Downloading() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
