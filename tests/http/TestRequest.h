// A concrete request for the transport tests: body into a memory buffer (or a
// recording stream), every header block and the final classified result recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/core/IBaseStream.h"
#include "commonlib/core/OBaseStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/HttpMgr.h"

namespace httptest {

// Output stream that records every write (the body goes into `bytes`).
class RecordingStream : public OBaseStream {
 public:
  explicit RecordingStream(std::string* sink, int* writes) : sink_(sink), writes_(writes) {}
  int Write(const void* data, size_t length) override {
    ++*writes_;
    sink_->append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  void Close() override {}
  void Reset() override {}

 private:
  std::string* sink_;
  int* writes_;
};

struct HeaderBlock {
  int status;
  ProtoValue headers;
};

class TestRequest : public CHttpBase {
 public:
  TestRequest(CCurlWorkshop* workshop, CHttpMgr* manager, const std::string& url = "") : CHttpBase(workshop, manager) {
    SetUrl(url);
  }
  ~TestRequest() override { Stop(); }

  int64_t Start() override {
    if (IsStarted()) return http::PackError(0, 0);
    if (forcedStart) return *forcedStart;
    ReleaseTransfer();
    CRefPtr<CCurlHttp> t(new CCurlHttp(Workshop(), Manager()));
    t->SetOutputStream(std::make_unique<RecordingStream>(&body, &writes));
    t->SetRangeRequest(rangeRequest);
    t->SetProgress(progress);
    if (!postBody.empty()) {
      t->SetInputStream(std::make_unique<IBufferStreamCopy>(postBody));
      SetPostSize(postBody.size());
    }
    SetTransfer(t);
    return CHttpBase::Start();
  }

  void OnHeader(int status, const ProtoValue& headers) override {
    CHttpBase::OnHeader(status, headers);
    blocks.push_back({status, headers});
    if (status < 300 || status > 399) SetResultCode(http::kHttp, status);
    if (Transfer()) primaryAddress = Transfer()->PrimaryAddress();
  }
  void OnAdded() override {
    CHttpBase::OnAdded();
    ++added;
  }
  void OnRemoved() override { ++removed; }
  void OnBodyData(int64_t bytes) override { progressBytes += bytes; }

  void Done(int et, int ec) override {
    if (et != 0) SetResultCode(et, ec);
    result = et == http::kCurl ? ClassifyResult() : http::PackError(et, ec);
    ++doneCalls;
    if (stopOnDone) Stop();
  }

  bool finished() const { return doneCalls > 0; }
  int et() const { return http::ErrorTypeOf(result); }
  int ec() const { return http::ErrorCodeOf(result); }

  // Settings before Start.
  bool rangeRequest = false;
  bool progress = false;
  bool stopOnDone = true;
  std::string postBody;
  std::optional<int64_t> forcedStart;  // Start returns this without any transfer

  // Observations.
  std::string body;
  int writes = 0;
  std::vector<HeaderBlock> blocks;
  std::string primaryAddress;
  int added = 0, removed = 0, doneCalls = 0;
  int64_t progressBytes = 0;
  int64_t result = 0;

 private:
  // Owns a copy of the request body.
  class IBufferStreamCopy : public IBaseStream {
   public:
    explicit IBufferStreamCopy(std::string data) : data_(std::move(data)) {}
    int Read(void* buffer, size_t length) override {
      size_t n = std::min(length, data_.size() - pos_);
      memcpy(buffer, data_.data() + pos_, n);
      pos_ += n;
      return static_cast<int>(n);
    }
    uint64_t GetSize() override { return data_.size(); }
    void Close() override {}

   private:
    std::string data_;
    size_t pos_ = 0;
  };
};

}  // namespace httptest
