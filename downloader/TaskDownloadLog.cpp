// TaskDownloadLog: the task's report record.
#include "downloader/TaskDownloadLog.h"

#include <ctime>

#include "commonlib/log/UrlRedaction.h"
#include "commonlib/util/CommonUtils.h"

void TaskDownloadLog::AddLogLine(const std::string& category, const std::string& message) {
  // The lines go into the resume record and the uploaded report: no URL's user name or
  // password may reach either.
  lines.push_back(FormatW("[%s] [%s] %s", FormatTime(static_cast<int64_t>(std::time(nullptr))).c_str(),
                          category.c_str(), StripUrlCredentials(message).c_str()));
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.begin() + (lines.size() - kMaxLines));
}

const std::string& TaskDownloadLog::LastLine() const {
  static const std::string kEmpty;
  return lines.empty() ? kEmpty : lines.back();
}

void TaskDownloadLog::Absorb(const TaskDownloadLog& earlier) {
  analysis.insert(analysis.end(), earlier.analysis.begin(), earlier.analysis.end());
  for (const auto& [name, bytes] : earlier.bytesPerSource) bytesPerSource[name] = bytes;
  for (const auto& [name, ms] : earlier.timePerSource) timePerSource[name] = ms;
}
