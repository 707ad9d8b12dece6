// The HTTP transfer: turns libcurl's header lines into a status and a header map,
// writes the body into its output stream on the worker thread (for downloads the data
// file itself, so bytes go to disk without crossing threads), feeds a request body from
// its input stream, and owns the libcurl lists and the form of one attempt.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlBase.h"

class CRateLimit;
class OBaseStream;
class IBaseStream;

class CCurlHttp : public CCurlBase {
 public:
  CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener);
  ~CCurlHttp() override;

  size_t OnRecieveHeader(const char* data, size_t length) override;
  size_t OnRecieveBody(const char* data, size_t length) override;
  size_t OnSendBody(char* buffer, size_t length) override;
  void CloseStreams() override;

  // Set by the owner before the transfer is handed to the worker.
  // The body sink; written on the worker thread. A download passes its data file.
  void SetOutputStream(std::unique_ptr<OBaseStream> stream);
  void SetInputStream(std::unique_ptr<IBaseStream> stream);
  // The request asked for a byte range: a 200 answer (range ignored) is refused
  // before any body byte is written, so a block's bytes never land at a wrong offset.
  void SetRangeRequest(bool on) { rangeRequest_ = on; }
  bool IsRangeRequest() const { return rangeRequest_; }
  // The range asked for and the file's total (0: unknown). A range request's final
  // answer is then taken only as a 206 whose Content-Range names exactly this range;
  // any other 2xx answer (another range, no Content-Range, 200, 201, ...) is refused
  // before a body byte is written. A `last` of UINT64_MAX asks to the end of a file of
  // unknown size: the answer must then run from `first` to the end of a file that names
  // its total, of at most `largestTotal` bytes (a larger one could not be written here).
  void SetExpectedRange(uint64_t first, uint64_t last, uint64_t total, uint64_t largestTotal = UINT64_MAX);
  // The final answer was refused, as encoded or not the asked range (set on the worker
  // thread before the header notification is posted).
  bool IsAnswerRefused() const { return refused_.load(std::memory_order_acquire); }
  // The accepted range answer sent body bytes past the range its Content-Range named
  // (close-delimited or chunked): none of them was written, and the transfer ended.
  bool Overran() const { return overran_.load(std::memory_order_acquire); }
  bool HasInputStream() const { return input_ != nullptr; }

  // Prepared by CHttpBase::Prepare for one attempt.
  void ResetForAttempt();
  void SetUploadSize(uint64_t size) { uploadSize_ = size; }
  // The lists and form handed to libcurl; the transfer keeps them alive.
  void SetConnectToList(curl_slist* list);
  void SetHeaderList(curl_slist* list);
  void SetResolveList(curl_slist* list);
  // Body bytes are taken in no faster than `limit` allows (shared with other transfers).
  void SetRateLimit(std::shared_ptr<CRateLimit> limit) { rateLimit_ = std::move(limit); }
  void SetForm(curl_mime* form);

  // Read on the main thread after the matching notification (copies, taken under a lock).
  int Status() const { return status_.load(std::memory_order_acquire); }
  ProtoValue Headers() const;
  std::string PrimaryAddress() const;
  // The URL of the answer being received, after every redirect libcurl followed.
  std::string EffectiveUrl() const;
  uint64_t Uploaded() const { return uploaded_; }

 private:
  struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
  };

  void RefreshStatus();
  // At the end of a final 2xx answer's headers: refuses an encoded answer (libcurl decodes
  // nothing, so its bytes are not the resource's), and a range request's answer unless it
  // carries the range.
  void CheckAnswer(int status);

  // Guards the streams against the main thread's CloseStreams while a callback runs,
  // and the header map and address against the main thread's reads.
  mutable std::mutex lock_;
  ProtoValue headers_;
  std::atomic<int> status_{700};
  std::string primaryAddress_;
  std::string effectiveUrl_;
  uint64_t uploadSize_ = 0;
  uint64_t uploaded_ = 0;
  bool rangeRequest_ = false;
  bool expectsRange_ = false;
  uint64_t expectedFirst_ = 0;
  uint64_t expectedLast_ = 0;
  uint64_t expectedTotal_ = 0;
  uint64_t largestTotal_ = UINT64_MAX;
  std::atomic<bool> refused_{false};
  std::atomic<bool> overran_{false};
  // Body bytes the accepted range answer announced, and those taken so far (worker
  // thread only); UINT64_MAX: no limit.
  uint64_t announcedBytes_ = UINT64_MAX;
  uint64_t bodyBytes_ = 0;
  // Content-Range and Content-Encoding of the answer being received (worker thread only).
  std::string answerContentRange_;
  std::string answerContentEncoding_;
  std::unique_ptr<OBaseStream> output_;
  std::unique_ptr<IBaseStream> input_;
  std::unique_ptr<curl_slist, SlistFree> headerList_;
  std::unique_ptr<curl_slist, SlistFree> connectTo_;
  std::unique_ptr<curl_slist, SlistFree> resolve_;
  std::unique_ptr<curl_mime, MimeFree> form_;
  std::shared_ptr<CRateLimit> rateLimit_;
};
