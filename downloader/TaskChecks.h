// What a download is checked against besides its MD5 task key: the SHA-256 of every
// block (a block list, checked as each block is booked) and of the whole file.
#pragma once

#include <memory>
#include <string>

#include "downloader/BlockList.h"

struct TaskChecks {
  // Describes the file to download; its size must be the task's size.
  std::shared_ptr<const CBlockList> blocks;
  // Lower-case hex SHA-256 of the whole file, hashed as it lands like the MD5.
  std::string sha256;
};
