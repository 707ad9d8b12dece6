// ReportRecords: records shaped as lmxq-setup sends them (the figures of the task, the
// three parts of "log" with the engine's own line texts, the identity block), written
// with jsoncpp's styled writer as the uploader writes them.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace collecttest {

struct SeedSource {
  std::string name;   // the display name: an address, or a host for the domain source
  int64_t speed = 0;  // bytes per second; 0 with no speed line
  int64_t seconds = 0;
  std::optional<int> dropEc;  // the source was dropped with et 3 and this code
};

struct SeedReport {
  int64_t game = 4;
  std::string version = "1.0.2";
  int status = 1;
  int endCode = 0;
  int64_t avgSpeed = 1 << 20;
  bool cdn = false;
  std::string ip = "192.168.10.23";
  std::string mac = "0a1b2c3d4e5f";
  std::string tag;  // makes otherwise equal records different
  std::vector<SeedSource> sources = {{"dl.game.example", 900 << 10, 4, std::nullopt},
                                     {"192.0.2.10", 600 << 10, 4, std::nullopt}};
};

// A size as the engine's report writes it, spaced: "5000 B", "512.00 KB", "1.50 MB"
// (CollectRules checks this against the engine's own formatter).
inline std::string SpacedSize(uint64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  uint64_t divisor = 1;
  while (bytes >= 1000 && unit < 4 && divisor * 1000 <= bytes) {
    ++unit;
    divisor *= 1024;
  }
  char text[64];
  std::snprintf(text, sizeof(text), unit ? "%.2f %s" : "%.0f %s", double(bytes) / double(divisor), kUnits[unit]);
  return text;
}

inline Json::Value MakeRecord(const SeedReport& s) {
  Json::Value r;
  r["file_name"] = "lminstaller.exe";
  r["size"] = 4194304;
  r["download_size"] = s.status == 1 ? 4194304 : 1048576;
  r["time_comsuming"] = 4;
  r["avg_speed"] = static_cast<Json::Int64>(s.avgSpeed);
  r["status"] = s.status;
  r["is_cdn"] = s.cdn ? 1 : 0;
  Json::Value speeds(Json::arrayValue);
  Json::Value lines(Json::arrayValue);
  const std::string at = "[2026-12-18 10:00:0" + std::to_string(s.tag.size() % 10) + "] ";
  lines.append(at + "[任务状态] 开始下载:http://dl.game.example/lminstaller.exe" + s.tag);
  lines.append(at + "[选取源] 选取域名源：dl.game.example");
  for (const SeedSource& source : s.sources) {
    if (source.name.find_first_not_of("0123456789.") == std::string::npos) {
      lines.append(at + "[选取源] 选取IP源：" + source.name);
    } else {
      lines.append(at + "[源解析] 域名源" + source.name + "解析ip为：198.51.100.7");
    }
    if (source.speed > 0) {
      speeds.append("源:" + source.name + ",下载速度" + SpacedSize(static_cast<uint64_t>(source.speed)) + "/秒，耗时" +
                    std::to_string(source.seconds) + "秒");
    }
    if (source.dropEc)
      lines.append(at + "[源失败] 源：" + source.name + "失败,et:3,ec:" + std::to_string(*source.dropEc));
  }
  lines.append(at + "[任务状态] 下载完成 code:" + std::to_string(s.endCode));
  Json::Value log(Json::arrayValue);
  log[0]["下载源速度分析"] = speeds;
  log[1]["下载日志"] = lines;
  log[2]["网络分析"] = Json::Value(Json::arrayValue);
  r["log"] = log;
  r["upload_platform"] = "PC";
  r["product_id"] = "mini_downloader|id:" + std::to_string(s.game);
  r["login_ip"] = s.ip;
  r["mac"] = s.mac;
  r["os"] = "Debian GNU/Linux 12 (bookworm) x64";
  r["version"] = s.version + "|mini_downloader|GameId:" + std::to_string(s.game);
  r["id"] = 0;
  r["ftime"] = "2026-12-18 10:00:00";
  return r;
}

// The "data" field of an upload of these records.
inline std::string UploadData(const std::vector<SeedReport>& seeds) {
  Json::Value records(Json::arrayValue);
  for (const SeedReport& s : seeds) records.append(MakeRecord(s));
  return Json::StyledWriter().write(records);
}

}  // namespace collecttest
