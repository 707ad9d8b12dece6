// Claiming a task's files before anything is written: a size a file can have, the
// files free of every other engine, no symbolic link at the data file's name.
#pragma once

#include <cstdint>
#include <optional>

#include "downloader/TaskFiles.h"

class TaskFileLock;

// 0 when the task may write its files (the lock is then held), otherwise the task code
// to end with (kTaskCodeBadSize, kTaskCodeFilesInUse or kTaskCodeCreateFileFailed); with
// the last, `failure` says which file and why. No `expectedSize`: the first answer is to
// name it.
int32_t ClaimTaskFiles(const CTaskFiles& files, std::optional<uint64_t> expectedSize, TaskFileLock& lock,
                       TaskFileError& failure);
