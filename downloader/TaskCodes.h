// The engine's own completion codes, with et http::kUser, and the time limits behind
// them. The HTTP layer's kinds (et) and its codes 2001-3003 are named in
// commonlib/http/HttpError.h; lmxq-get's 900 in tools/lmxq-get/TaskFailure.h.
// The values are reported and stored: never renumber.
#pragma once

#include <cstdint>

enum TaskCode : int32_t {
  // The data file could not be created or sized, or a symbolic link stands at its name.
  kTaskCodeCreateFileFailed = 6,
  // Another task (of this process or another one) holds the files of this final path.
  kTaskCodeFilesInUse = 7,
  // The expected size is 0, or more than a file can hold here.
  kTaskCodeBadSize = 8,
  // The file changed on its servers again after the download had started over once for
  // a new version (kVersionRestartLimit).
  kTaskCodeFileKeepsChanging = 9,
  // No source for longer than kNoSourceLimitMs.
  kTaskCodeNoSource = 809,
  // Every source sent a block that failed its SHA-256 and was dropped; none is left.
  kTaskCodeBadBlocks = 810,
  // The whole file does not match the SHA-256 it was to have.
  kTaskCodeSha256Mismatch = 811,
  // A source dropped for staying below the speed floor longer than kSpeedFloorMs.
  kSourceCodeTooSlow = 3004,
  // A source dropped because a block it wrote failed its SHA-256 in the block list.
  kSourceCodeBadBlock = 3005,
};

// Without any source for longer than this, the task ends with kTaskCodeNoSource.
inline constexpr uint32_t kNoSourceLimitMs = 10000;
// Slower than the CDN threshold for longer than this, the task adds its CDN source.
inline constexpr uint32_t kCdnSwitchAfterMs = 20000;
// How long a busy source may stay below the speed floor.
inline constexpr uint32_t kSpeedFloorMs = 30000;
// A busy source that receives nothing this long while another one delivers has stalled:
// any idle source takes its run over. Below the floor this long, a source's run may be
// taken by a source that has not fetched anything yet.
inline constexpr uint32_t kStallMs = 2000;
// The main loop runs at least once a second (the engine's tick). A gap longer than this
// between two of its runs means the process was held, not its sources: the silence of
// that gap counts against no source (CLoopWatch).
inline constexpr uint32_t kLoopHeldMs = 1500;
// A source whose run was taken because it stalled gets no new run for this long.
inline constexpr uint32_t kStallRestMs = 10000;
// How often one start of a task begins again because every source moved to a new
// version of the file; a file that keeps changing ends the task instead.
inline constexpr int kVersionRestartLimit = 1;
