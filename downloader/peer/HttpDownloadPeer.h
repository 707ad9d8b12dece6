// CHttpDownloadPeer: a download source over HTTP. For each run of blocks it issues one
// range request through the engine's HTTP stack, streams the body into the data file
// through a bounded writer, checks what the server answers, retries transport
// failures (two retries over its whole life) and announces every outcome as an
// engine event. Domain, pinned-IP and CDN sources differ only in their set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpBase.h"
#include "downloader/DownloadPeer.h"
#include "downloader/FileVersions.h"
#include "downloader/peer/AttemptPhase.h"

class CLMDownloadFileIO;
class CRateLimit;

class CHttpDownloadPeer : public CDownloadPeer, public CHttpBase {
 public:
  // Idle time-out of a request: no data for this long ends the attempt with (3, 3002).
  static constexpr int kIdleTimeoutMs = 16000;

  // Every request goes through `workshop` and `manager`, the engine's HTTP stack.
  CHttpDownloadPeer(CCurlWorkshop* workshop, CHttpMgr* manager, const std::string& url, const std::string& dataFilePath,
                    bool pinned, const std::string& extraInfoJson);
  ~CHttpDownloadPeer() override;

  // CDownloadPeer
  bool StartDownload(BlockRecord* block) override;
  bool Stop() override;
  std::string GetIp() const override { return recordedIp_; }
  std::string GetHost() const override;
  std::string GetDisplayName() const override;
  bool IsP2P() const override { return false; }
  bool IsHttp() const override { return true; }
  uint64_t LowerBlockEnd(uint64_t end) override;
  uint64_t RaiseBlockEnd(uint64_t last) override;
  void EndIfBlockWritten() override;

  // CHttpBase
  void SetIp(const std::string& ip, uint16_t port) override;
  bool Prepare() override;
  int64_t Start() override;
  void Done(int et, int ec) override;
  void OnHeader(int status, const ProtoValue& headers) override;
  void OnBodyData(int64_t bytes) override;

  // The task's file size: a range answer must name it as its total (0: not known yet;
  // a run asked to the end, kRequestToTheEnd, learns it from the answer).
  void SetExpectedSize(uint64_t size) { expectedSize_ = size; }
  // The CDN source: another origin than the one the user named, so it is sent none of
  // the custom headers.
  void SetCdn(bool cdn);
  // The URL the source was made with and the address it was pinned to (empty when
  // none), whatever redirects did since: the source as its user named it.
  const std::string& OriginUrl() const { return originUrl_; }
  const std::string& PinnedAddress() const { return pinnedAddress_; }
  // The versions the task's servers serve: each range asks If-Range with its server's
  // (its origin by name, or at its pinned address), the server's first accepted answer
  // names it, and an answer of another version is refused (kVersionChanged).
  void SetFileVersions(std::shared_ptr<CFileVersions> versions) { versions_ = std::move(versions); }
  // The key of the source's server in CFileVersions: its origin, and its pinned address.
  const std::string& OriginKey() const { return originKey_; }
  // The validator of the answer that failed with kVersionChanged: the version the
  // server serves now.
  const std::string& SeenValidator() const { return seenValidator_; }
  bool IsCdn() const override { return cdn_; }

 private:
  // Brings the block's done count in line with what this attempt's writer has put on
  // disk (the byte-count reports are throttled and may miss the last bytes).
  void SyncDoneFromWriter();
  void Broadcast(int32_t type, int32_t a, int32_t b, ProtoValue payload);
  bool RetryAllowed(int et, int ec) const;
  // The "transfer" settings of the task's extra information: retries and connect
  // time-out here, headers, user agent and the shared rate limit for each attempt.
  void ApplyTransferSettings();
  // The one place the attempt phase changes: logs "from -> to", refuses a move the
  // table does not allow (a debug build stops there).
  void SetAttempt(AttemptPhase next);
  // The request's own headers: identity encoding, the transfer settings' headers (only
  // to the origin they were named for) and If-Range with the origin's validator. True
  // when the custom headers are in.
  bool SetRequestHeaders();
  // A final 2xx answer of another version than the one this attempt asked for.
  bool IsOtherVersion(int status, const ProtoValue& headers);
  // The accepted answer to a request asked to the end of the file names its size: the
  // request now ends at its last byte, and the task hears of the size (kEventSizeFound).
  // False when the task stopped this source meanwhile.
  bool SizeFromAnswer(const ProtoValue& headers);

  CCurlWorkshop* const engineWorkshop_;
  CHttpMgr* const engineManager_;
  int64_t contentLength_ = 0;
  uint64_t expectedSize_ = 0;
  bool cdn_ = false;
  bool pinned_ = false;
  ProtoValue extraInfo_;
  std::shared_ptr<CRateLimit> rateLimit_;
  std::string recordedIp_;
  std::string savedUrl_;
  const std::string originUrl_;
  std::string originKey_;
  // The origin (scheme, host, port) the custom headers were named for; empty: none.
  std::string headersOrigin_;
  // This attempt carries the custom headers: it follows no redirect itself, so that
  // another origin never receives them; the source asks the target on its next attempt.
  bool followsRedirects_ = true;
  std::string pinnedAddress_;
  std::shared_ptr<CFileVersions> versions_;
  // The validator this attempt sent as If-Range; the one the refused answer named.
  std::string sentValidator_;
  std::string seenValidator_;
  // This attempt's writer (owned by the transfer) and the file offset where the attempt
  // began writing (the task may move the block's start past booked blocks meanwhile);
  // the writer is valid while the transfer is held.
  CLMDownloadFileIO* writer_ = nullptr;
  uint64_t attemptStart_ = 0;
  // Where the current request stands; a refused attempt's bytes do not count.
  AttemptPhase attempt_ = AttemptPhase::kIdle;
};
