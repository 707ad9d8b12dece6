// Updater: the network half of one installation attempt. Fetches the package
// descriptor (three URLs in turn), reads the package's URL, size, MD5, version and CDN
// settings from it, fetches and checks the block list it may name (from the same
// folder), starts the package download in the engine and reports progress and results
// to its listener. Every result from another subsystem is first posted to
// the driver's own helper object, so the handlers run later from the main loop, one at
// a time, never inside the call of the subsystem that reported.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"

class CBlockList;
class IGameEventListener;
class UpdaterHelper;
class DescriptorCommand;
class DescriptorSignature;

class Updater {
 public:
  // Messages of the helper object.
  static constexpr uint32_t kDescriptorFetchedMessage = 2024;
  static constexpr uint32_t kProgressMessage = 2025;
  static constexpr uint32_t kDownloadFinishedMessage = 2026;
  // The detached signature of a plain-HTTP descriptor has arrived.
  static constexpr uint32_t kSignatureFetchedMessage = 2032;
  // The block list a descriptor names has arrived.
  static constexpr uint32_t kBlockListFetchedMessage = 2033;
  static constexpr const char* kPackageName = "lminstaller.exe";
  static constexpr const char* kFailureMessage = "安装失败";
  // A plain-HTTP descriptor without a valid signature while a public key is configured
  // (with error type 3): the URL counts as failed.
  static constexpr int32_t kSignatureRejected = 3101;
  // The descriptor names a block list that cannot be fetched from the descriptor's
  // folder, does not match its BlockListSha256 or does not fit its Size, or its block
  // list keys are malformed (with error type 3): the URL counts as failed.
  static constexpr int32_t kBlockListRejected = 3102;
  // A descriptor whose Md5 is missing or not 32 hexadecimal digits (with error type 3):
  // the package could not be checked, so it is never downloaded.
  static constexpr int32_t kDescriptorDamaged = 3103;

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
  // Descriptor key "Sha256" (empty when absent).
  const std::string& PackageSha256() const { return packageSha256_; }
  // The checked block list of the package; null when the descriptor names none.
  std::shared_ptr<const CBlockList> PackageBlockList() const { return blockList_; }
  const std::string& PackageVersion() const;
  const std::string& FinalPath() const;
  // Why the last descriptor URL was refused, in words ("the block list
  // lminstaller.exe.blocks could not be fetched (HTTP 404)"); empty when it was not.
  const std::string& Refusal() const { return refusal_; }
  bool Downloading() const;
  const std::string& PackageSize() const { return packageSize_; }
  const std::string& CdnHost() const { return cdnHost_; }
  uint64_t CdnMinSpeed() const { return cdnMinSpeed_; }
  // The key the helper is registered under (0 without a helper): the context every
  // completion function receives.
  uint64_t HelperId() const;

  // "<packageDirectory>/xqinstall_<low 32 bits of `now`, signed>.ini".
  static std::string DescriptorFilePath(const std::string& packageDirectory, time_t now);
  // The JSON text handed to every download task.
  static std::string IdentificationText();

  // Completion functions handed to the command and the engine; `context` is a helper id.
  // Each posts its message to the helper, or logs that the helper is gone.
  static void OnDescriptorResponse(void* context, const std::string& body, int et, int ec);
  static void OnSignatureResponse(void* context, const std::string& body, int et, int ec);
  static void OnBlockListResponse(void* context, const std::string& body, int et, int ec);
  static void OnDownloadProgressReport(uint64_t context, uint64_t total, uint64_t completed, uint32_t speed);
  // `md5` is not used: the package is checked from disk right before the installer runs.
  static void OnDownloadCompleteReport(uint64_t context, int32_t et, int32_t ec, const std::string& md5 = {});

  // Handlers of the helper's messages (main loop).
  void OnDescriptorFetched(int32_t et, int32_t ec);
  void OnProgressMessage();
  void OnDownloadFinished(int32_t et, int32_t ec);
  // A system "access denied" or "not permitted" failure: the one the driver retries once
  // by itself before it reports.
  static bool IsAccessDenied(int32_t et, int32_t ec);
  // `url` with its last path segment (and any query) replaced by `name`.
  static std::string SiblingUrl(const std::string& url, const std::string& name);

 private:
  // Second half of a successful fetch, once the descriptor is known to be trustworthy.
  void AcceptDescriptor(int32_t et, int32_t ec);
  // A fetch that failed (or was refused): next URL, or the listener hears of it.
  void DescriptorFailed(int32_t et, int32_t ec);
  // The descriptor came over TLS all the way (https URL, no redirect to plain http).
  bool DeliveredOverTls() const;
  void FetchSignature();
  void OnSignatureFetched(int32_t et, int32_t ec);
  // The block list keys of a parsed descriptor are usable (or absent); logs why not.
  bool BlockListKeysUsable() const;
  void FetchBlockList();
  void OnBlockListFetched(int32_t et, int32_t ec);
  // Checks the fetched list against the descriptor; logs why it is refused.
  bool TakeBlockList();
  // The descriptor was parsed but its block list is refused: the URL counts as failed.
  void RejectBlockList();
  // A parsed descriptor is good: start the download and tell the listener.
  void StartWithDescriptor(int32_t et, int32_t ec);
  bool ParseDescriptor(const std::string& path, int32_t& et, int32_t& ec);
  bool StartPackageDownload();
  static void Post(uint64_t helperId, uint32_t message, int32_t et, int32_t ec);

  friend class UpdaterHelper;

  std::string responseText_;
  std::string signatureText_;
  ProtoValue progress_;
  std::unique_ptr<UpdaterHelper> helper_;
  std::vector<std::string> descriptorUrls_;
  int32_t nextUrlIndex_ = 0;
  std::unique_ptr<DescriptorCommand> command_;
  std::unique_ptr<DescriptorCommand> signatureCommand_;
  std::unique_ptr<DescriptorCommand> blockListCommand_;
  std::string blockListText_;
  bool awaitingBlockList_ = false;
  std::unique_ptr<DescriptorSignature> signature_;
  std::string currentUrl_;
  std::string refusal_;
  bool downloading_ = false;
  bool restartedAfterAccessDenied_ = false;
  bool awaitingSignature_ = false;
  std::string packageDir_;
  std::string helperClassName_;
  IGameEventListener* listener_ = nullptr;
  std::string packageUrl_;
  std::string mirrorUrl_;
  std::string packageMd5_;
  std::string packageSha256_;
  std::string blockListName_;
  std::string blockListSha256_;
  std::shared_ptr<const CBlockList> blockList_;
  std::string packageSize_;
  std::string packageVersion_;
  std::string finalPath_;
  uint64_t cdnMinSpeed_ = 0;
  std::string cdnHost_;
  std::string sslUrl_;
  std::string identification_;
};
