// SourceCheck: ranges, size, encoding and sampled block hashes of one package source.
#include "SourceCheck.h"

#include <openssl/sha.h>

#include <algorithm>

#include "RangeRequest.h"
#include "app/SetupFailureNotice.h"
#include "commonlib/http/ContentRange.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/BlockList.h"
#include "downloader/BlockPlan.h"

namespace {

constexpr int kCurlTimedOut = 28;  // CURLE_OPERATION_TIMEDOUT

// The numbers are libcurl result codes, so they mean a TLS problem only when the error comes from
// the kCurl layer.
bool IsTlsFailure(int et, int ec) {
  if (et != http::kCurl) return false;
  switch (ec) {
    case 35:  // handshake
    case 51:  // peer's name
    case 53:
    case 54:
    case 58:
    case 59:
    case 60:  // not trusted
    case 64:
    case 66:
    case 77:  // the CA file
    case 80:
    case 82:
    case 83:
    case 90:
    case 91:
      return true;
    default:
      return false;
  }
}

// {0, 2, 4} becomes "0, 2, 4", and an empty list becomes an empty text.
std::string Join(const std::vector<uint32_t>& indexes) {
  std::string out;
  for (uint32_t index : indexes) out += (out.empty() ? "" : ", ") + std::to_string(index);
  return out;
}

}  // namespace

SourceCheck::SourceCheck(CheckRow row, std::string url, std::string address, uint64_t size,
                         std::shared_ptr<const CBlockList> blocks)
    : row_(std::move(row)),
      url_(std::move(url)),
      address_(std::move(address)),
      size_(size),
      blocks_(std::move(blocks)) {
  // Without a block list the count comes from the size, rounded up so that a short last block
  // counts too. A size of 0 gives no blocks and an empty sample, which Start() reports.
  const uint32_t count =
      blocks_ ? blocks_->BlockCount() : static_cast<uint32_t>((size_ + kHttpBlockSize - 1) / kHttpBlockSize);
  // First, middle and last block: a count of 5 gives 0, 2, 4. Small counts repeat an index, so 2
  // gives 0, 1, 1 and 1 gives 0, 0, 0; sorting and unique reduce these to 0, 1 and to 0.
  if (count > 0) sample_ = {0, count / 2, count - 1};
  std::sort(sample_.begin(), sample_.end());
  sample_.erase(std::unique(sample_.begin(), sample_.end()), sample_.end());
  // Next() takes from the back, so the reversed list is asked in ascending order.
  std::reverse(sample_.begin(), sample_.end());
}

SourceCheck::~SourceCheck() = default;

// Names the server for the fix texts: the pinned address if there is one, otherwise the URL's
// host, with the scheme's default port when the URL gives none.
std::string SourceCheck::Server() const {
  UrlParts parts;
  SplitUrl(url_, parts);
  const int port = parts.port > 0 ? parts.port : (parts.scheme == "https" ? 443 : 80);
  return (address_.empty() ? parts.host : address_) + ":" + std::to_string(port);
}

void SourceCheck::Start() {
  request_ = std::make_unique<RangeRequest>();
  if (sample_.empty()) {
    Fail("the descriptor's Size is 0", "publish the package again with lmxq-publish descriptor");
    return;
  }
  Next();
}

// Next, Ask and OnAnswer form a loop with one request at a time. An empty sample here means that
// every sampled block passed; the row then keeps the verdict it came with, as only Fail() changes
// it.
void SourceCheck::Next() {
  if (sample_.empty()) {
    finished_ = true;
    row_.detail = "206, " + std::to_string(size_) + " bytes" +
                  (blocks_ ? ", blocks " + Join(checked_) + " match the block list" : ", no block list to check bytes");
    if (url_.rfind("https://", 0) == 0) row_.detail += ", TLS verified";
    return;
  }
  // Kept in current_ because Ask() may run again for the same block, and OnAnswer() works out the
  // expected range from it.
  current_ = sample_.back();
  sample_.pop_back();
  Ask();
}

void SourceCheck::Ask() {
  const uint64_t first = static_cast<uint64_t>(current_) * kHttpBlockSize;
  // `last` is inclusive, hence the - 1. The last block stops at the end of the package: if it
  // holds 10 bytes, exactly those 10 are asked for.
  const uint64_t last = std::min<uint64_t>(first + kHttpBlockSize, size_) - 1;
  const bool started = request_->Fetch(url_, address_, first, last, [this](const RangeRequest::Answer& a) {
    OnAnswer(a.et, a.ec, a.status, a.contentRange, a.contentEncoding, a.body);
  });
  if (!started) Fail("the request could not be started", "");
}

// The order of the tests decides which fix the operator reads: the more specific causes come
// before the general ones. Each failing branch returns at once, so one answer gives one verdict.
void SourceCheck::OnAnswer(int et, int ec, int status, const std::string& contentRange, const std::string& encoding,
                           const std::string& body) {
  // A time-out is retried once, as the engine would: a busy server (or machine) is not a dead one.
  if (et == http::kCurl && ec == kCurlTimedOut && !retried_) {
    // Not reset between blocks, so a source gets one retry in total; a second time-out on any
    // block falls through to the failure below.
    retried_ = true;
    Ask();
    return;
  }
  const std::string file = url_.substr(url_.rfind('/') + 1);
  if (status == 200) {
    Fail("serves no byte ranges (HTTP 200 to a range request)",
         "serve byte ranges on " + Server() + " (nginx does for static files; a proxy must pass Range)");
    return;
  }
  // Status 0 means that no response header arrived. It passes here so that the tests below can
  // report the TLS or connection error behind it.
  if (status != 206 && status != 0) {
    Fail(FormatA("HTTP %d", status), "upload " + file + " to " + Server() + " as " + url_);
    return;
  }
  if (IsTlsFailure(et, ec)) {
    Fail("TLS: " + SetupFailureNotice::DescribeError(et, ec),
         "give " + Server() + " a certificate for its host name that players trust (or set ca_bundle)");
    return;
  }
  if (et != 0) {
    Fail("unreachable: " + SetupFailureNotice::DescribeError(et, ec),
         "start the server at " + Server() +
             (address_.empty() ? "" : " or take " + address_ + " out of the spare lists"));
    return;
  }
  if (!encoding.empty() && ToLower(encoding) != "identity") {
    Fail("answers with Content-Encoding " + encoding, "serve " + file + " unencoded on " + Server());
    return;
  }
  const uint64_t first = static_cast<uint64_t>(current_) * kHttpBlockSize;
  // With an empty body this unsigned value wraps around; the condition below therefore tests
  // body.empty() before it compares `last`.
  const uint64_t last = first + body.size() - 1;
  const std::optional<ContentRange> range = ContentRange::Parse(contentRange);
  // A different total is reported before the general range mismatch, because it points to another
  // package on the server and not to faulty range handling.
  if (range && range->total && *range->total != size_) {
    Fail(FormatA("holds %llu bytes, the descriptor says %llu", static_cast<unsigned long long>(*range->total),
                 static_cast<unsigned long long>(size_)),
         "copy the package published with this descriptor to " + Server());
    return;
  }
  // Two things must hold: the header names the range that was asked, and the body is as long as
  // the header says. A truncated body with a correct header fails on the second.
  if (!range || !range->Matches(first, std::min<uint64_t>(first + kHttpBlockSize, size_) - 1, size_) || body.empty() ||
      last != range->last) {
    Fail("answers a range other than the one asked (Content-Range: " + contentRange + ")",
         "serve plain byte ranges on " + Server());
    return;
  }
  // Without a block list, the size and the range are all that can be compared.
  if (blocks_) {
    CBlockList::Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest.data());
    if (!blocks_->Matches(current_, digest)) {
      Fail(FormatA("serves other bytes: block %u does not match the block list", current_),
           "copy the package published with this descriptor to " + Server());
      return;
    }
  }
  checked_.push_back(current_);
  Next();
}

// Blocks still in sample_ are not asked any more. Setting finished_ lets the wait in CheckSources
// end, so callers must return after this without starting another request.
void SourceCheck::Fail(const std::string& detail, const std::string& fix) {
  row_.verdict = CheckRow::Verdict::kFail;
  row_.detail = detail;
  row_.fix = fix;
  finished_ = true;
}
