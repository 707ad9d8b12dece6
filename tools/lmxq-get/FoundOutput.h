// What lmxq-get makes of a file already at --out, before any request: this download
// finished earlier (it matches every check given: --md5, --sha256, --blocks), a file of
// the right size that nothing given can check, or a file it did not make. Reading a
// large file takes seconds, so a stop signal ends the read within one chunk.
#pragma once

#include <atomic>
#include <string>

#include "GetOptions.h"
#include "downloader/BlockList.h"

enum class Found { kNothing, kComplete, kUnverified, kForeign, kInterrupted };

// `blocks` may be null. `signal` is set to the signal's number by a stop signal that
// arrives while the file is read. `why` says what is wrong with a foreign file.
Found ExistingOutput(const GetOptions& options, const CBlockList* blocks, std::atomic<int>& signal, std::string& why);

// Reads --out once against every check given; `failed` names the first one it fails
// ("--md5", "--sha256", "--blocks"; "" when it passes all). False when the read was
// stopped by `signal` or failed.
bool OutputMatches(const GetOptions& options, const CBlockList* blocks, const std::atomic<int>& signal,
                   std::string& failed);
