// Rendering and logging of the program's exceptions.
#include "commonlib/core/IException.h"

#include <cstdio>
#include <vector>

#include "commonlib/log/Log.h"

// Trace renders the exception through the virtual Format, logs the line and hands the same text to
// OnTrace, whose result it ignores.
static constexpr const char* kLogModule = ".\\core\\ExceptionImpl";

IException::IException(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

IException::~IException() = default;

void IException::Format(std::string& out) const {
  const char* format = "[Exception]%s(%d): code:%d errMsg:%s";
  // This first call only measures. The length it returns excludes the terminating zero, hence the
  // extra byte in the buffer below.
  int needed = std::snprintf(nullptr, 0, format, sourceFile_.c_str(), sourceLine_, code_, message_.c_str());
  if (needed <= 0) {
    out.clear();
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::snprintf(buffer.data(), buffer.size(), format, sourceFile_.c_str(), sourceLine_, code_, message_.c_str());
  out.assign(buffer.data(), static_cast<size_t>(needed));
}

bool IException::OnTrace(const std::string&) { return true; }

bool IException::Trace() {
  std::string line;
  Format(line);
  // Passed as an argument, since a percent sign in the message would otherwise act as a
  // conversion.
  LMXQ_ERRO("%s", line.c_str());
  OnTrace(line);
  return true;
}

void IException::SetSource(const char* file, int32_t line) {
  sourceFile_ = file ? file : "";
  sourceLine_ = line;
}
