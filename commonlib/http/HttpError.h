// Error pairs (et, ec) packed into 64 bits as the HTTP layer returns them: et in the
// high half, ec in the low half. (0, 0) is success.
#pragma once

#include <cstdint>

namespace http {

enum ErrorType : int32_t {
  kOk = 0,
  kSys = 1,
  kCrt = 2,
  kUser = 3,
  kHttp = 4,
  kCurl = 5,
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
