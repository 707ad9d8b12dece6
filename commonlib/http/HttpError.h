// Error pairs (et, ec) packed into 64 bits as the HTTP layer returns them: et in the
// high half, ec in the low half. (0, 0) is success.
#pragma once

#include <cstdint>

namespace http {

// The kind of an error pair (et); reports and callers compare the values.
enum ErrorType : int32_t {
  kOk = 0,    // success
  kSys = 1,   // the system refused: ec is the errno
  kCrt = 2,   // the C runtime failed: ec is its code (kept for the report's names)
  kUser = 3,  // this system's own verdict: ec is one of ErrorCode below or a task code
  kHttp = 4,  // an HTTP status (ec), or with ec kRangeRefused a refused range answer
  kCurl = 5,  // a transfer failure: ec is the CURLcode
};

// The codes this system gives itself, with et kUser unless said otherwise.
enum ErrorCode : int32_t {
  kCannotStart = -1,        // an attempt already started, or one with nothing to fetch
  kFileNotOpen = 2001,      // body bytes arrived before the data file was opened
  kAlreadyComplete = 2005,  // the block is complete already: the request succeeded
  kRangeRefused = 2008,     // with kHttp: the answer is not the asked range, or was discarded
  kBlockMismatch = 2009,    // the answer does not fit the block: too long, or ended short
  kVersionChanged = 2010,   // the answer is of another version of the file than the one asked for (If-Range)
  kAnswerOverrun = 2011,    // the body went on past the range its answer named: the source is not trusted
  kIdleTimeOut = 3002,      // silent for longer than the request's idle time-out
  kPinnedRedirect = 3003,   // a pinned source was redirected: retried without its pin
};

// The name under which a request's result value keeps the code of each type.
inline const char* ErrorTypeName(int32_t et) {
  static const char* const kNames[] = {"ok", "sys", "crt", "user", "http", "curl", "webkit", "dp", "net"};
  return (et >= 0 && et <= 8) ? kNames[et] : "";
}

constexpr int64_t PackError(int32_t et, int32_t ec) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(et)) << 32) | static_cast<uint32_t>(ec));
}
constexpr int32_t ErrorTypeOf(int64_t packed) { return static_cast<int32_t>(static_cast<uint64_t>(packed) >> 32); }
constexpr int32_t ErrorCodeOf(int64_t packed) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
}

}  // namespace http
