// Log statements: each writes the same line through FileLogger (with the module's
// source position) and TraceLogger. A file using them defines, at namespace scope,
//   static constexpr const char* kLogModule = ".\\http\\HttpMgr";
// Texts that come from outside (bodies, headers, URLs) go through "%s", never as
// the format itself.
#pragma once

#include "commonlib/log/FileLogger.h"
#include "commonlib/log/TraceLogger.h"

#define LMXQ_LOG(level, module, ...)                                          \
  do {                                                                        \
    ::FileLogger::Instance().LogAt((level), __LINE__, (module), __VA_ARGS__); \
    ::TraceLogger::Instance().Log((level), __VA_ARGS__);                      \
  } while (0)

#define LMXQ_INFO(...) LMXQ_LOG(0, kLogModule, __VA_ARGS__)
#define LMXQ_WARN(...) LMXQ_LOG(1, kLogModule, __VA_ARGS__)
#define LMXQ_ERRO(...) LMXQ_LOG(2, kLogModule, __VA_ARGS__)
