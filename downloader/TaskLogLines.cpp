// The texts of a task's report log lines.
#include "downloader/TaskLogLines.h"

#include "commonlib/util/CommonUtils.h"
#include "downloader/BlockPlan.h"
#include "downloader/peer/HttpDownloadPeer.h"

namespace {
// Returns a temporary, so the c_str() pointers taken below stay valid only until the FormatW
// call's full expression ends.
std::string Size(uint64_t bytes) { return FormatSize(bytes, true); }
}  // namespace

std::string PauseLine(uint64_t completed, uint64_t size, uint32_t speed) {
  return FormatW("暂停下载,%d%%,已下载%s,下载速度为%s/秒", CompletedPercent(completed, size), Size(completed).c_str(),
                 Size(speed).c_str());
}

std::string CdnAfterFailuresLine(uint64_t completed, uint64_t size, const std::string& cdnHost) {
  return FormatW("%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s", CompletedPercent(completed, size),
                 Size(completed).c_str(), cdnHost.c_str());
}

// Speed and threshold both end up as text for a %s, so swapping them would compile and silently
// reverse the line's meaning.
std::string CdnWhenSlowLine(uint64_t completed, uint64_t size, uint32_t speed, uint64_t threshold,
                            const std::string& cdnHost) {
  return FormatW("任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
                 CompletedPercent(completed, size), Size(completed).c_str(), Size(speed).c_str(),
                 Size(threshold).c_str(), cdnHost.c_str());
}

// The CDN test comes first, so a CDN source that was also redirected is still logged as CDN.
std::string SourceResolvedLine(const CHttpDownloadPeer& source) {
  const char* format = source.IsCdn()          ? "CDN%s解析ip为：%s"
                       : source.IsRedirected() ? "重定向源%s解析ip为：%s"
                                               : "域名源%s解析ip为：%s";
  // The format is picked at run time: each of the three texts must keep exactly two %s, host
  // before address.
  return FormatW(format, source.GetHost().c_str(), source.GetIp().c_str());
}
