// RangeRequest: a ranged GET of one source, answered into memory.
#include "RangeRequest.h"

#include <memory>
#include <utility>

#include "commonlib/core/OBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HeaderValue.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/BlockList.h"

namespace {

// A block and room for a server that sends a little more than asked.
constexpr uint32_t kMaxBodyBytes = 1310720 + 65536;

}  // namespace

RangeRequest::RangeRequest() : CHttpBase(CommandCurlWorkshop(), CommandHttpMgr()) {
  SetRetries(0);
  SetConnectTimeoutMs(kConnectTimeoutMs);
  SetIdleTimeout(kIdleTimeoutMs);
}

// Stops the request while done_ and answer_ still exist, before the members are destroyed.
RangeRequest::~RangeRequest() { Stop(); }

bool RangeRequest::Fetch(const std::string& url, const std::string& address, uint64_t first, uint64_t last,
                         Completion done) {
  CHttpMgr* manager = CommandHttpMgr();
  // Nothing has been touched yet, and `done` is not called on this path, so the caller must handle
  // false itself.
  if (manager == nullptr || CommandCurlWorkshop() == nullptr) return false;
  // Ends any earlier request first; then the answer is reset, so no status, header or body of the
  // previous range can show up in the next result.
  Stop();
  done_ = std::move(done);
  answer_ = Answer();
  SetUrl(url);
  SetIp(address, static_cast<uint16_t>(GetPortFromUrl(url)));
  SetRange(first, last);
  SetManager(manager);
  SetWorkshop(CommandCurlWorkshop());
  manager->Add(this);
  return true;
}

int64_t RangeRequest::Start() {
  // A second Start on a running request changes nothing and does not replace its transfer.
  if (IsStarted()) return http::PackError(0, 0);
  ReleaseTransfer();
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(Workshop(), Manager()));
  auto output = std::make_unique<OBufferStream>();
  // The limit is 1310720 + 65536 = 1376256 bytes, so a server that ignores the range cannot have a
  // whole package collected in memory.
  output->SetLimit(kMaxBodyBytes);
  // The raw pointer is taken before the move below, after which `output` is null and the transfer
  // owns the stream.
  output_ = output.get();
  transfer->SetOutputStream(std::move(output));
  SetTransfer(transfer);
  return CHttpBase::Start();
}

void RangeRequest::OnHeader(int status, const ProtoValue& headers) {
  CHttpBase::OnHeader(status, headers);
  answer_.status = status;
  answer_.contentRange = HeaderValue(headers, "Content-Range");
  answer_.contentEncoding = HeaderValue(headers, "Content-Encoding");
}

void RangeRequest::Done(int et, int ec) {
  // A kCurl pair with code 0 means that the transfer succeeded; it becomes et 0, so that callers
  // can treat any other et as an error.
  answer_.et = et == http::kCurl && ec == 0 ? 0 : et;
  answer_.ec = ec;
  // The body is copied out before Stop(), since the stream belongs to the transfer; the pointer is
  // then cleared so that it cannot dangle.
  if (output_ != nullptr) answer_.body = output_->ToString();
  output_ = nullptr;
  Stop();
  // The completion may start this request again: nothing of it is used afterwards.
  Completion done = std::move(done_);
  // SourceCheck asks for its next block from inside the completion. Fetch then overwrites done_
  // and answer_, so the running function and the answer it refers to must be locals.
  const Answer answer = std::move(answer_);
  if (done) done(answer);
}
