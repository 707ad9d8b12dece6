// The dashboard's words. One row per text: id, Chinese, English.
#include "tools/lmxq-collect/DashboardText.h"

#include <map>
#include <utility>

#include "tools/lmxq-collect/Dashboard.h"

namespace {

// Holds every text of the dashboard in one table and looks it up by id and language. Some ids are
// put together at run time by the page code, "code_" or "status_" plus a number, so a search for
// the full id may not find its use. A new end code gets its wording by adding a row here; no other
// code has to change.
const std::map<std::string, std::pair<const char*, const char*>>& Texts() {
  // Built once, on the first call, and only read after that. The values point to string literals,
  // so a pointer handed out by Text stays valid for the whole run.
  static const std::map<std::string, std::pair<const char*, const char*>> texts = {
      {"title", {"下载报告", "Download reports"}},
      {"game", {"游戏", "Game"}},
      {"version", {"版本", "Version"}},
      {"all", {"全部", "All"}},
      {"from", {"起始日期", "From"}},
      {"to", {"截止日期", "To"}},
      {"apply", {"筛选", "Apply"}},
      {"downloads", {"下载次数", "Downloads"}},
      {"succeeded", {"成功", "Succeeded"}},
      {"failed", {"失败", "Failed"}},
      {"success_rate", {"成功率", "Success rate"}},
      {"cdn_share", {"CDN 占比", "CDN share"}},
      {"mean_speed", {"平均速度", "Mean speed"}},
      {"bytes", {"下载总量", "Bytes downloaded"}},
      {"timeline", {"下载次数与成功率", "Downloads and success rate over time"}},
      {"speeds", {"下载速度分布（成功的下载）", "Download speed distribution (succeeded downloads)"}},
      {"codes", {"各版本的结束码", "End codes by version"}},
      {"cdn", {"使用 CDN 的下载", "Downloads that used the CDN"}},
      {"sources", {"下载源", "Sources"}},
      {"source", {"源", "Source"}},
      {"host", {"主机", "Host"}},
      {"kind", {"类型", "Kind"}},
      {"reports", {"报告数", "Reports"}},
      {"speed", {"平均速度", "Mean speed"}},
      {"failures", {"失败", "Failures"}},
      {"drops", {"按原因丢弃", "Dropped, by reason"}},
      {"bad_blocks", {"坏块", "Bad blocks"}},
      {"status", {"状态", "Status"}},
      {"code", {"结束码", "End code"}},
      {"status_1", {"成功", "succeeded"}},
      {"status_2", {"失败", "failed"}},
      {"status_0", {"未结束", "not ended"}},
      {"with_cdn", {"使用 CDN", "with the CDN"}},
      {"without_cdn", {"未使用 CDN", "without the CDN"}},
      {"no_data", {"此范围内没有报告", "No reports in this range"}},
      {"export", {"导出 CSV", "Export CSV"}},
      {"per_hour", {"每小时", "per hour"}},
      {"per_day", {"每天", "per day"}},
      {"code_2010", {"文件版本改变", "file changed"}},
      {"code_3004", {"速度过低", "too slow"}},
      {"code_3005", {"坏块", "bad block"}},
      {"code_3002", {"无响应超时", "idle time-out"}},
      {"code_2008", {"范围被拒绝", "range refused"}},
      {"code_2009", {"块不符", "block mismatch"}},
  };
  return texts;
}

}  // namespace

// An id without a row gives an empty string, not a null pointer, so callers can build a
// std::string from the result directly. CodeName in the dashboard relies on the empty result to
// tell that an end code has no wording.
const char* Text(Language language, const std::string& id) {
  const auto& texts = Texts();
  const auto found = texts.find(id);
  if (found == texts.end()) return "";
  return language == Language::kChinese ? found->second.first : found->second.second;
}
