// Completion pairs of the download engine, told in words.
#include "TaskFailure.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include "GetExitCode.h"
#include "commonlib/http/HttpError.h"
#include "commonlib/util/CommonUtils.h"
#include "downloader/DownloadTask.h"

// `et` chooses how `ec` is read: as an errno, an HTTP status, a CURLcode or one of the program's
// own codes. So kHttp with 404 gives kGetExitHttp and "HTTP 404".
TaskFailure DescribeTaskFailure(int32_t et, int32_t ec) {
  // Success needs both numbers to be 0, and it is the one result with an empty reason.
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
      if (ec == kTaskCodeFileKeepsChanging) {
        return {kGetExitFailed, "the file changed on the server again after the download had started over; try later"};
      }
      // This code is lmxq-get's own but shares kUser with the engine's codes, so its 900 must
      // differ from each of them, or the test that comes first would win.
      if (ec == kGetCodeMd5Mismatch) return {kGetExitVerification, "the file does not match --md5"};
      if (ec == kTaskCodeSha256Mismatch) {
        return {kGetExitVerification, "the file does not match --sha256; a new run downloads it again"};
      }
      if (ec == kTaskCodeBadBlocks) {
        return {kGetExitVerification, "every source sent blocks that fail --blocks; each was dropped"};
      }
      // An unlisted kUser code leaves the switch and gets the general line, which shows both
      // numbers.
      break;
    default:
      break;
  }
  return {kGetExitFailed, FormatA("download failed (et=%d ec=%d)", et, ec)};
}

// Speaks of one source where DescribeTaskFailure speaks of the whole download, so it gives no exit
// code, and a code such as kTaskCodeNoSource has no words here.
std::string DescribeSourceFailure(int32_t et, int32_t ec) {
  switch (et) {
    case http::kHttp:
      // kRangeRefused travels under kHttp but has its own wording, so it is tested before the line
      // that would print it as an HTTP status.
      if (ec == http::kRangeRefused) return "its answer was not the byte range asked for";
      return FormatA("HTTP %d", ec);
    case http::kCurl:
      return curl_easy_strerror(static_cast<CURLcode>(ec));
    case http::kSys:
      return FormatA("file error: %s", std::strerror(ec));
    case http::kUser:
      if (ec == http::kBlockMismatch) return "its answer did not fit the range asked for (too long or cut short)";
      // The 16 s here and the 30 s below are fixed text, not read from the limits themselves; a
      // change to either limit has to be repeated here.
      if (ec == http::kIdleTimeOut) return "it sent nothing for 16 s";
      if (ec == kSourceCodeTooSlow) return "it stayed below the speed floor for 30 s";
      if (ec == http::kVersionChanged) {
        return "its file changed during the download (another ETag or Last-Modified than its own earlier answers)";
      }
      break;
    default:
      break;
  }
  return FormatA("et=%d ec=%d", et, ec);
}

// An `error` of 0 becomes "reason unknown", since strerror(0) would describe a success. For "data
// file", "/a/b" and EACCES the line is "cannot create the data file /a/b: " and the system's text
// for EACCES.
std::string DescribeFileError(const std::string& what, const std::string& path, int error) {
  // O_NOFOLLOW's ELOOP reads "too many levels of symbolic links": say what it means here.
  const std::string cause = error == ELOOP ? std::string("a symbolic link stands there; links are never followed")
                            : error != 0   ? std::string(std::strerror(error))
                                           : std::string("reason unknown");
  return "cannot create the " + what + " " + path + ": " + cause;
}
