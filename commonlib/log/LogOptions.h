// Composition options of one logger.
#pragma once

#include <cstdint>

// Starts with all flag bits set, so time, process and thread brackets all appear.
struct LogOptions {
  static constexpr uint32_t kTime = 0x2;
  static constexpr uint32_t kProcessId = 0x4;
  static constexpr uint32_t kThreadId = 0x8;

  uint32_t flags = 0xFFFFFFFFu;
  bool appendNewline = true;
};
