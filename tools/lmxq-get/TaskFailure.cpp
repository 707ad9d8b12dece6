// Completion pairs of the download engine, told in words.
#include "TaskFailure.h"

#include <curl/curl.h>

#include <cstring>

#include "GetExitCode.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/DownloadTask.h"

TaskFailure DescribeTaskFailure(int32_t et, int32_t ec) {
  if (et == 0 && ec == 0) return {kGetExitOk, ""};
  switch (et) {
    case http::kSys:
      return {kGetExitFileSystem, FormatA("file error: %s", std::strerror(ec))};
    case http::kHttp:
      return {kGetExitHttp, FormatA("HTTP %d", ec)};
    case http::kCurl:
      return {kGetExitNetwork, curl_easy_strerror(static_cast<CURLcode>(ec))};
    case http::kUser:
      if (ec == kTaskCodeCreateFileFailed) return {kGetExitFileSystem, "cannot create the data file (disk full?)"};
      if (ec == kTaskCodeNoSource) return {kGetExitNetwork, "every source failed"};
      if (ec == kTaskCodeFilesInUse) return {kGetExitFileSystem, "the output is being downloaded by another process"};
      if (ec == kTaskCodeBadSize) return {kGetExitUsage, "no file can have the size given"};
      if (ec == kGetCodeMd5Mismatch) return {kGetExitVerification, "the file does not match --md5"};
      if (ec == kTaskCodeSha256Mismatch) {
        return {kGetExitVerification, "the file does not match --sha256; a new run downloads it again"};
      }
      if (ec == kTaskCodeBadBlocks) {
        return {kGetExitVerification, "every source sent blocks that fail --blocks; each was dropped"};
      }
      break;
    default:
      break;
  }
  return {kGetExitFailed, FormatA("download failed (et=%d ec=%d)", et, ec)};
}
