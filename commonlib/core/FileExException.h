// CFileExException: thrown by CFileEx for every failure but Open; the code is the
// errno value of the failing call (or -12 for a short write).
#pragma once

#include "commonlib/core/IException.h"

class CFileExException : public IException {
 public:
  explicit CFileExException(int32_t code = 0, std::string message = {}) : IException(code, std::move(message)) {}
  ~CFileExException() override = default;
};
