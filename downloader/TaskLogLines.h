// The texts of a task's report log lines that carry figures. The texts are read by
// the people who study the reports: keep them word for word.
#pragma once

#include <cstdint>
#include <string>

class CHttpDownloadPeer;

// "暂停下载,N%,已下载X,下载速度为Y/秒"
std::string PauseLine(uint64_t completed, uint64_t size, uint32_t speed);
// Every normal source failed: the CDN source takes over.
std::string CdnAfterFailuresLine(uint64_t completed, uint64_t size, const std::string& cdnHost);
// The normal sources stayed below the CDN threshold: the CDN source is added.
std::string CdnWhenSlowLine(uint64_t completed, uint64_t size, uint32_t speed, uint64_t threshold,
                            const std::string& cdnHost);
// The address a source's host was resolved to, by the kind of source.
std::string SourceResolvedLine(const CHttpDownloadPeer& source);
