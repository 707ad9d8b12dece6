// SourceLines: the per-source rows of a report, read from its speed lines and its log
// lines as the download engine writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lmxq-collect/Report.h"

// Bytes per second of a size as the engine formats it ("512.00 KB", "5000 B", "1.5MB").
std::optional<int64_t> ParseFormattedSize(const std::string& text);

// Rows from the "下载源速度分析" lines and the "下载日志" lines of one record. A source
// named only by a failure line gets a row with no bytes.
std::vector<SourceRow> ReadSourceRows(const std::vector<std::string>& speedLines, const std::vector<std::string>& log);

// The code of the last "下载完成 code:N" line, if any.
std::optional<int64_t> ReadEndCode(const std::vector<std::string>& log);
