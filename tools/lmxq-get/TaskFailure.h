// What a download task's completion pair means to the user of lmxq-get: the exit code
// of its class and a one-line reason. A pair it does not know still gets an honest line
// that shows the pair.
#pragma once

#include <cstdint>
#include <string>

struct TaskFailure {
  int exitCode = 0;
  std::string reason;
};

// lmxq-get's own pair for a file that does not match --md5.
inline constexpr int32_t kGetCodeMd5Mismatch = 900;

TaskFailure DescribeTaskFailure(int32_t et, int32_t ec);

// Why the engine dropped one source, as the pair it failed with.
std::string DescribeSourceFailure(int32_t et, int32_t ec);

// A file of the download that could not be made: its kind, path and the errno's cause.
std::string DescribeFileError(const std::string& what, const std::string& path, int error);
