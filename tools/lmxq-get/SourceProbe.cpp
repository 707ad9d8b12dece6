// The first-byte probe of one source with libcurl's easy interface.
#include "SourceProbe.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "CurlHandles.h"
#include "GetExitCode.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/platform/Settings.h"
#include "commonlib/util/CommonUtils.h"

namespace {

// Asks a source for its first byte and reads from the answer whether it serves ranges and how
// large the file is. Probe sets up one curl transfer whose callbacks fill an Answer: OnHeader
// collects the two size headers, OnBody cuts off a body longer than asked. The curl code and the
// HTTP status then decide the ProbeResult, with TransportReason wording the failures that lie
// below HTTP. ProbeSources calls Probe by name first and goes on to the pinned addresses when that
// fails on the network.
struct Answer {
  std::string contentRange;  // of the last response
  std::string contentLength;
  size_t bodyBytes = 0;
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* answer = static_cast<Answer*>(context);
  const std::string line(data, size * count);
  // Curl passes the headers of each response in a redirect chain; without the clearing, a length
  // sent with the redirect could pass for the file's.
  if (line.rfind("HTTP/", 0) == 0) {  // a new response after a redirect
    answer->contentRange.clear();
    answer->contentLength.clear();
  }
  static const char kLength[] = "content-length:";
  // sizeof counts the terminator, so sizeof - 1 is the name with its colon, 15 characters here.
  // Header names are matched in any case.
  if (line.size() > sizeof(kLength) && ToLower(line.substr(0, sizeof(kLength) - 1)) == kLength) {
    answer->contentLength = line.substr(sizeof(kLength) - 1);
    Trim(answer->contentLength);
  }
  static const char kName[] = "content-range:";
  if (line.size() > sizeof(kName) && ToLower(line.substr(0, sizeof(kName) - 1)) == kName) {
    answer->contentRange = line.substr(sizeof(kName) - 1);
    Trim(answer->contentRange);
  }
  return size * count;
}

size_t OnBody(char*, size_t size, size_t count, void* context) {
  auto* answer = static_cast<Answer*>(context);
  // Counted over all calls, because a body may arrive in pieces of one byte.
  answer->bodyBytes += size * count;
  // One byte was asked for: a server that sends the whole file is stopped here.
  return answer->bodyBytes > 1 ? 0 : size * count;
}

int OnTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

// Decimal digits → their number, and the digits in `announced`; a number beyond 64 bits
// gives the largest one (no file can have it either way). 0 for anything else.
uint64_t SizeOf(const std::string& digits, std::string& announced) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  // Leading zeros go but one digit stays: "00120" gives "120". For "000" the search finds nothing,
  // and the minimum picks the last position, which gives "0".
  announced = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for this number's.
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  return errno == ERANGE ? std::numeric_limits<uint64_t>::max() : value;
}

// "bytes 0-0/12345" → 12345; 0 for "*" or anything else.
uint64_t TotalOf(const std::string& contentRange, std::string& announced) {
  const size_t slash = contentRange.rfind('/');
  return slash == std::string::npos ? 0 : SizeOf(contentRange.substr(slash + 1), announced);
}

// The host of the URL curl ended on, so that after a redirect a message names the server that
// really answered or failed.
std::string HostOf(CURL* easy, const std::string& fallback) {
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  UrlParts parts;
  return effective != nullptr && SplitUrl(effective, parts) ? parts.host : fallback;
}

// Where the connection went: the address and port curl last tried.
std::string PeerOf(CURL* easy, const std::string& address, const UrlParts& url) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  std::string host = ip != nullptr && *ip != '\0' ? ip : (address.empty() ? url.host : address);
  // Curl reports port 0 when it has no connection to tell of; the URL's port, or the default of
  // its scheme, stands in.
  if (port == 0) port = url.port > 0 ? url.port : (url.scheme == "https" ? 443 : 80);
  return FormatA("%s:%ld", host.c_str(), port);
}

ProbeResult Failed(int exitCode, std::string reason, int32_t et, int32_t ec) {
  ProbeResult result;
  result.exitCode = exitCode;
  result.reason = std::move(reason);
  result.et = et;
  result.ec = ec;
  return result;
}

std::string TransportReason(CURL* easy, CURLcode code, const char* detail, const std::string& address,
                            const UrlParts& url, int& exitCode) {
  // The network class is the default; the cases that belong elsewhere overwrite it. ProbeSources
  // relies on this, as it tries pinned addresses only after a network failure.
  exitCode = kGetExitNetwork;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "could not resolve " + HostOf(easy, url.host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "could not resolve the proxy";
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      const std::string peer = PeerOf(easy, address, url);
      if (osError == ECONNREFUSED) return "connection refused by " + peer;
      return "cannot connect to " + peer + (osError != 0 ? std::string(": ") + std::strerror(int(osError)) : "");
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out waiting for " + PeerOf(easy, address, url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      exitCode = kGetExitUsage;
      return "unsupported scheme in a redirect";
    case CURLE_TOO_MANY_REDIRECTS:
      // Neither an error status nor the network: a failure of no other class.
      exitCode = kGetExitFailed;
      return "too many redirects";
    case CURLE_GOT_NOTHING:
      return "empty answer from " + PeerOf(easy, address, url);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "connection to " + PeerOf(easy, address, url) + " broken";
    default:
      break;
  }
  // The error buffer holds the more exact text but may be empty, in which case curl's general text
  // for the code is used. Credentials are stripped because the text may quote the URL.
  const std::string text = *detail != '\0' ? detail : curl_easy_strerror(code);
  return StripUrlCredentials(text) + FormatA(" (curl %d)", int(code));
}

}  // namespace

ProbeResult CSourceProbe::Probe(const std::string& address) const {
  UrlParts url;
  if (!SplitUrl(url_, url)) return Failed(kGetExitUsage, "bad URL", http::kCurl, CURLE_URL_MALFORMAT);
  CurlEasyHandle easy(curl_easy_init());
  if (!easy) return Failed(kGetExitFailed, "cannot start libcurl", http::kCurl, CURLE_FAILED_INIT);
  CURL* e = easy.get();
  Answer answer;
  char detail[CURL_ERROR_SIZE] = "";
  CurlList resolve;
  if (!address.empty()) {
    // The host keeps its name (TLS, Host header); only the address is fixed.
    const int port = url.port > 0 ? url.port : (url.scheme == "https" ? 443 : 80);
    // An IPv6 address has colons of its own and needs brackets in curl's host:port:address form,
    // as in "host:443:[::1]".
    const std::string pinned = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    resolve.reset(curl_slist_append(nullptr, FormatA("%s:%d:%s", url.host.c_str(), port, pinned.c_str()).c_str()));
    // Curl does not copy the list, so resolve has to live until the transfer is over.
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
  }
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  // Asks for the first byte alone; a server with range support answers 206 and names the full size
  // in Content-Range.
  curl_easy_setopt(e, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const std::string agent = settings_.userAgent.empty() ? std::string("HTTP-LMXQ-1.0") : settings_.userAgent;
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeoutMs));
  CurlList headers;
  for (const std::string& header : settings_.headers) {
    if (curl_slist* next = curl_slist_append(headers.get(), header.c_str())) {
      // The new head is usually the pointer already held, so it is released before reset, which
      // would otherwise free the list in use.
      headers.release();
      headers.reset(next);
    }
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  if (settings_.abandon != nullptr) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    // The flag is read from the transfer's thread while another may set it; it has to outlive the
    // transfer.
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, settings_.abandon);
  }
  const std::string ca = platform::Settings::Current().CaBundle();
  if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());

  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A write error after a status has arrived is the stop made by OnBody itself, not a failure; the
  // status below then tells what the server did.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 0)) {
    int exitCode = kGetExitNetwork;
    std::string reason = TransportReason(e, code, detail, address, url, exitCode);
    return Failed(exitCode, std::move(reason), http::kCurl, code);
  }
  const std::string host = HostOf(e, url.host);
  const int32_t httpStatus = static_cast<int32_t>(status);
  // Error statuses come through here because FAILONERROR is not set for the probe, unlike for the
  // plain download.
  if (status >= 400)
    return Failed(kGetExitHttp, FormatA("HTTP %ld from %s", status, host.c_str()), http::kHttp, httpStatus);
  if (status == 200) {
    // Built as a failure, so ok stays false, but marked plain and given the size from
    // Content-Length; the caller can still choose it as a single stream.
    ProbeResult plain = Failed(kGetExitHttp, "the server ignores byte ranges (" + host + ")", http::kHttp, httpStatus);
    plain.plain = true;
    plain.size = SizeOf(answer.contentLength, plain.announced);
    return plain;
  }
  // Catches what is neither an error nor a usable answer, such as 204 or a redirect without a
  // Location.
  if (status != 206) {
    return Failed(kGetExitHttp, FormatA("unexpected HTTP %ld from %s", status, host.c_str()), http::kHttp, httpStatus);
  }
  ProbeResult result;
  result.ok = true;
  // Stays 0 when the server does not tell the total; the source still counts as good.
  result.size = TotalOf(answer.contentRange, result.announced);
  return result;
}

bool ProbeSources(const std::string& url, const std::vector<std::string>& addresses, const ProbeSettings& settings,
                  ProbeResult& result) {
  const CSourceProbe probe(url, settings);
  result = probe.Probe("");
  // Any other failure came with an answer or lies in the URL itself, so the pinned addresses are
  // not tried.
  if (result.ok || result.exitCode != kGetExitNetwork) return result.ok;
  if (addresses.empty()) return false;
  std::vector<std::string> reasons = {"by name: " + result.reason};
  for (const std::string& address : addresses) {
    // An abandoned transfer counts as a network failure and gets this far; without the test a new
    // probe would start for the next address.
    if (settings.abandon != nullptr && settings.abandon->load()) break;
    ProbeResult pinned = probe.Probe(address);
    if (pinned.ok) {
      // Keeps the reason the name failed, as the successful result replaces the one that held it.
      pinned.note = result.reason + "; using the pinned addresses";
      result = pinned;
      return true;
    }
    reasons.push_back(address + ": " + pinned.reason);
    // A failure of another class, such as an HTTP status, replaces the network one, so exit code
    // and error pair come from the last such address.
    if (pinned.exitCode != kGetExitNetwork) result = pinned;
  }
  std::string all = "every source failed:";
  // The two spaces make each reason an indented continuation line, whose line feed PrintableLines
  // leaves in place.
  for (const std::string& reason : reasons) all += "\n  " + reason;
  result.reason = all;
  return false;
}
