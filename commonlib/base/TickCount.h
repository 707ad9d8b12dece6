// The system's 32-bit millisecond tick count, replaceable by a manual clock so
// time-out rules can be tested without waiting.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds from CLOCK_MONOTONIC, truncated to 32 bits (wraps like GetTickCount),
// or the manual clock's value while one is in use.
uint32_t TickCount();

// Switches every caller of TickCount() to a manual clock starting at `start`.
void UseManualTicks(uint32_t start);
// Moves the manual clock forward; wraps around at 2^32 like the real one.
void AdvanceTicks(uint32_t ms);
// Returns to the real clock.
void UseRealTicks();
bool ManualTicksInUse();

}  // namespace platform
