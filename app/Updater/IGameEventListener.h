// What the package driver tells its owner (the install window): progress while the
// package downloads, the end of the download, and the outcome of a pass over the
// descriptor URLs. Called on the main thread, from the driver's posted messages.
#pragma once

#include <cstdint>
#include <string>

class IGameEventListener {
 public:
  virtual ~IGameEventListener() = default;

  // Once per engine tick while the package downloads; speed in bytes per second.
  virtual void OnDownloadProgress(uint64_t totalBytes, uint64_t completedBytes, uint64_t speed) = 0;
  // Once when the package download ends; (0, 0) is success.
  virtual void OnDownloadResult(int32_t et, int32_t ec, const std::string& message) = 0;
  // Once per pass over the descriptor URLs: after a success, or after the last URL failed.
  virtual void OnDescriptorResult(int32_t et, int32_t ec, const std::string& version,
                                  const std::string& md5) = 0;
};
