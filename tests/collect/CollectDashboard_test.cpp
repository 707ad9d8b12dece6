// The dashboard in headless Chromium (driven over the DevTools protocol by
// dashboard_probe.py): no console error, every chart drawn, and the figures on the page
// equal to what the database holds for a seeded week of reports, on SQLite and on
// PostgreSQL, in Chinese and in English. With LMXQ_SCREENSHOT_DIR set the pages are
// photographed there.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>

#include "tests/collect/CollectBackends.h"
#include "tests/collect/CollectorProcess.h"
#include "tests/collect/ReportRecords.h"
#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/ReportParser.h"
#include "tools/lmxq-collect/ReportStore.h"

namespace {

using collecttest::Backend;
using collecttest::SeedReport;

constexpr const char* kKey4 = "LmxqDemoKey20170";
const std::string kProbe = std::string(LMXQ_SOURCE_DIR) + "/tests/collect/dashboard_probe.py";

// Five days of reports (inside the page's default week whatever the hour): two games, three versions, failures with
// their codes, the CDN now and then, speeds from 64 KB/s to 40 MB/s, a poisoned address dropped for bad blocks and a
// slow one dropped for its speed.
std::vector<SeedReport> Week() {
  std::vector<SeedReport> week;
  const char* versions[] = {"1.0.1", "1.0.2", "1.0.3"};
  for (int i = 0; i < 84; ++i) {
    SeedReport s;
    s.tag = "w" + std::to_string(i);
    s.game = i % 4 == 0 ? 7 : 4;
    s.version = versions[i % 3];
    s.status = i % 7 == 3 || i % 11 == 5 ? 2 : 1;
    s.endCode = s.status == 1 ? 0 : (i % 2 ? 810 : 809);
    s.cdn = i % 6 == 2;
    s.avgSpeed = (int64_t{64} << 10) * (1 + (i * 37) % 640);
    s.ip = "10.1." + std::to_string(i % 5) + "." + std::to_string(i);
    if (i % 5 == 1) s.sources.push_back({"192.0.2.11", 0, 0, 3005});
    if (i % 9 == 4) s.sources.push_back({"192.0.2.12", 40 << 10, 30, 3004});
    week.push_back(s);
  }
  return week;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors);
  return value;
}

class CollectDashboard : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(db_.Create(GetParam(), error)) << error;
    store_ = std::make_unique<ReportStore>(db_.Url());
    const Pseudonymizer pseudonyms(std::string(32, 'k'), false);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const auto week = Week();
    for (size_t i = 0; i < week.size(); ++i) {
      std::vector<Report> reports;
      ASSERT_TRUE(ReportParser(pseudonyms, {})
                      .Parse(collecttest::UploadData({week[i]}), now - int64_t(i) * 5400 - 600, reports, error));
      store_->Insert({&reports[0]});
    }
    ASSERT_TRUE(collector_.Start({"--key", std::string("4=") + kKey4, "--db", db_.Url()}, error)) << error;
    // And one through the front door.
    SeedReport posted;
    posted.tag = "posted";
    const auto res = collector_.PostSigned(collecttest::UploadData({posted}), kKey4);
    ASSERT_TRUE(res && res->status == 200);
  }

  // What Chromium shows at `path`.
  Json::Value Load(const std::string& path, const std::string& shot) {
    std::vector<std::string> args = {
        "python3", kProbe, "--url", collector_.Url(path), "--profile", dir_.File("profile-" + shot)};
    const char* out = std::getenv("LMXQ_SCREENSHOT_DIR");
    if (out != nullptr && GetParam() == Backend::kSqlite) {  // one picture is enough: both show the same
      args.insert(args.end(), {"--screenshot", std::string(out) + "/collector-dashboard-" + shot + ".png"});
    }
    const std::string output = dir_.File("probe-" + shot + ".json");
    EXPECT_EQ(testsupport::RunProgram(args, output, 120000), 0) << testsupport::ReadFile(output);
    std::string text = testsupport::ReadFile(output);
    return ParseJson(text.substr(0, text.find('\n')));
  }

  int64_t Sql(const std::string& sql, const std::vector<SqlValue>& params = {}) {
    return ColumnInt(store_->Read(sql, params).at(0).at(0));
  }

  void ExpectPageMatchesDatabase(const Json::Value& page) {
    EXPECT_EQ(page["errors"].size(), 0u) << page["errors"].toStyledString();
    EXPECT_FALSE(page["overflow"].asBool());
    const int64_t downloads = Sql("SELECT COUNT(*) FROM reports");
    const int64_t succeeded = Sql("SELECT COUNT(*) FROM reports WHERE status = 1");
    const int64_t cdn = Sql("SELECT COUNT(*) FROM reports WHERE is_cdn = 1");
    ASSERT_EQ(downloads, 85);
    const Json::Value& f = page["figures"];
    EXPECT_EQ(f["downloads"].asInt64(), downloads);
    EXPECT_EQ(f["succeeded"].asInt64(), succeeded);
    EXPECT_EQ(f["failed"].asInt64(), Sql("SELECT COUNT(*) FROM reports WHERE status = 2"));
    EXPECT_EQ(f["cdn_share"].asInt64(), cdn);
    EXPECT_EQ(f["mean_speed"].asInt64(), Sql("SELECT SUM(avg_speed) FROM reports WHERE status = 1") / succeeded);
    // Every chart is drawn, and its marks add up to the rows behind it.
    std::map<std::string, int64_t> sums;
    ASSERT_EQ(page["charts"].size(), 4u);
    for (const Json::Value& chart : page["charts"]) {
      EXPECT_GT(chart["drawn"].asInt(), 0) << chart["name"];
      int64_t sum = 0;
      for (const Json::Value& v : chart["values"]) sum += v.asInt64();
      sums[chart["name"].asString()] = sum;
    }
    EXPECT_EQ(sums["speeds"], succeeded);
    EXPECT_EQ(sums["codes"], downloads);
    EXPECT_EQ(sums["cdn"], downloads);
    // The timeline's bars, and its success-rate line whose value is its number of points.
    EXPECT_EQ(sums["timeline"], downloads + Sql("SELECT COUNT(DISTINCT received_at / 86400) FROM reports"));
    // The source table, row by row.
    ASSERT_EQ(page["sources"].size(),
              static_cast<Json::ArrayIndex>(Sql("SELECT COUNT(DISTINCT source) FROM report_sources")));
    for (const Json::Value& row : page["sources"]) {
      const std::string source = row["source"].asString();
      EXPECT_EQ(row["cells"][3].asInt64(), Sql("SELECT COUNT(*) FROM report_sources WHERE source = $1", {source}));
      EXPECT_EQ(row["cells"][5].asInt64(),
                Sql("SELECT COUNT(*) FROM report_sources WHERE source = $1 AND drop_ec IS NOT NULL", {source}));
      EXPECT_EQ(row["cells"][7].asInt64(),
                Sql("SELECT COUNT(*) FROM report_sources WHERE source = $1 AND drop_ec = 3005", {source}));
    }
  }

  testsupport::TempDir dir_{"collect-dash"};
  collecttest::TestDatabase db_;
  std::unique_ptr<ReportStore> store_;
  collecttest::CollectorProcess collector_;
};

TEST_P(CollectDashboard, ChromiumShowsTheDatabasesFiguresInChineseAndEnglish) {
  const Json::Value zh = Load("/?lang=zh", "zh");
  EXPECT_EQ(zh["lang"].asString(), "zh-CN");
  EXPECT_NE(zh["title"].asString().find("下载报告"), std::string::npos);
  ExpectPageMatchesDatabase(zh);
  const Json::Value en = Load("/?lang=en", "en");
  EXPECT_EQ(en["lang"].asString(), "en");
  ExpectPageMatchesDatabase(en);
}

TEST_P(CollectDashboard, FiltersNarrowThePageToAGameAndVersion) {
  const Json::Value page = Load("/?lang=en&game=7&version=1.0.2|mini_downloader|GameId:7", "filtered");
  EXPECT_EQ(page["errors"].size(), 0u) << page["errors"].toStyledString();
  EXPECT_EQ(page["figures"]["downloads"].asInt64(),
            Sql("SELECT COUNT(*) FROM reports WHERE game_id = 7 AND version = $1",
                {std::string("1.0.2|mini_downloader|GameId:7")}));
  EXPECT_GT(page["figures"]["downloads"].asInt64(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, CollectDashboard, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         collecttest::BackendName);

}  // namespace
