// The report store on SQLite and on a PostgreSQL the test starts: migrations, reports
// stored once, the purge, and the dashboard's figures against the rows.
#include <gtest/gtest.h>

#include "tests/collect/CollectBackends.h"
#include "tests/collect/ReportRecords.h"
#include "tools/lmxq-collect/Figures.h"
#include "tools/lmxq-collect/Migrations.h"
#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/ReportParser.h"
#include "tools/lmxq-collect/ReportStore.h"

namespace {

using collecttest::Backend;
using collecttest::SeedReport;
using collecttest::SeedSource;

// Drives ReportStore and ReadFigures directly, with no collector process. Records still pass
// through ReportParser, so the rows have the shape that uploads produce.
class CollectStore : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(db_.Create(GetParam(), error)) << error;
    // Held by pointer because the URL exists only after Create, and because the migration test
    // closes the store early.
    store_ = std::make_unique<ReportStore>(db_.Url());
  }

  // `receivedAt` stands in for the clock, which lets tests place reports at exact times.
  std::vector<Report> Parse(const std::vector<SeedReport>& seeds, int64_t receivedAt) {
    std::vector<Report> reports;
    std::string error;
    EXPECT_TRUE(ReportParser(pseudonyms_, {}).Parse(collecttest::UploadData(seeds), receivedAt, reports, error))
        << error;
    return reports;
  }
  // The store takes pointers into `reports`, which outlives the call even when the argument is a
  // temporary. The result has one flag per report, in order: true if stored, false if a duplicate.
  std::vector<bool> Insert(const std::vector<Report>& reports) {
    std::vector<const Report*> pointers;
    for (const Report& r : reports) pointers.push_back(&r);
    return store_->Insert(pointers);
  }
  int64_t Count(const std::string& table) {
    return ColumnInt(store_->Read("SELECT COUNT(*) FROM " + table).at(0).at(0));
  }

  // Declared before store_, so the store is closed before the database object is destroyed.
  collecttest::TestDatabase db_;
  Pseudonymizer pseudonyms_{std::string(32, 'k'), false};
  std::unique_ptr<ReportStore> store_;
};

TEST_P(CollectStore, MigrationsRunOnceAndAgainFindTheSchemaCurrent) {
  EXPECT_EQ(store_->SchemaVersion(), LatestSchemaVersion());
  store_.reset();
  ReportStore again(db_.Url());
  EXPECT_EQ(again.SchemaVersion(), LatestSchemaVersion());
  // The table holds one row per migration, so a second run that applied them again would raise the
  // count above the version number.
  EXPECT_EQ(ColumnInt(again.Read("SELECT COUNT(*) FROM schema_version").at(0).at(0)), LatestSchemaVersion());
}

TEST_P(CollectStore, ReportIsStoredOnceWithItsSources) {
  SeedReport a;
  a.sources.push_back({"192.0.2.11", 0, 0, 3005});
  // Copied after the third source was added, so both reports have three sources and differ only in
  // tag.
  SeedReport b = a;
  b.tag = "b";
  // The second `a` is refused within the same batch, so duplicates are found among new reports and
  // not just against older rows.
  EXPECT_EQ(Insert(Parse({a, b, a}, 1000)), (std::vector<bool>{true, true, false}));
  // A later time of receipt does not make `b` a new report.
  EXPECT_EQ(Insert(Parse({b}, 2000)), std::vector<bool>{false});
  EXPECT_EQ(Count("reports"), 2);
  EXPECT_EQ(Count("report_sources"), 6);
  // Only the added source has a drop code, which leaves one row per report. Its name is all digits
  // and dots, hence kind "ip", while host is the report's domain.
  const auto rows = store_->Read(
      "SELECT source, host, kind, drop_ec, address FROM report_sources WHERE drop_ec IS NOT NULL ORDER BY report_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "192.0.2.11");
  EXPECT_EQ(rows[0][1], "dl.game.example");
  EXPECT_EQ(rows[0][2], "ip");
  EXPECT_EQ(ColumnInt(rows[0][3]), 3005);
  const auto stored = store_->Read("SELECT login_ip, mac, received_at FROM reports ORDER BY id");
  EXPECT_EQ(stored[0][0], "192.168.10.0/24");
  EXPECT_EQ(stored[0][1], pseudonyms_.Mac("0a1b2c3d4e5f"));
  EXPECT_EQ(ColumnInt(stored[0][2]), 1000);
}

TEST_P(CollectStore, PurgeRemovesReportsOlderThanTheCutOffWithTheirSources) {
  SeedReport old;
  old.tag = "old";
  SeedReport edge;
  edge.tag = "edge";
  SeedReport fresh;
  fresh.tag = "fresh";
  Insert(Parse({old}, 1000));
  Insert(Parse({edge}, 5000));
  Insert(Parse({fresh}, 9000));
  // The cut-off itself is kept: 1000 is removed, 5000 and 9000 stay, and their two default sources
  // each make the four rows below.
  EXPECT_EQ(store_->Purge(5000), 1);
  EXPECT_EQ(Count("reports"), 2);
  EXPECT_EQ(Count("report_sources"), 4);
  EXPECT_EQ(store_->Purge(5000), 0);
  EXPECT_EQ(store_->Purge(100000), 2);
  EXPECT_EQ(Count("reports"), 0);
  EXPECT_EQ(Count("report_sources"), 0);
}

// A seeded set whose figures are known by construction.
std::vector<SeedReport> SeededSet() {
  std::vector<SeedReport> set;
  for (int i = 0; i < 12; ++i) {
    SeedReport s;
    s.tag = std::to_string(i);
    // Game 7 gets i = 0, 3, 6 and 9; the other eight reports are game 4.
    s.game = i % 3 == 0 ? 7 : 4;
    s.version = i % 2 ? "1.0.2" : "1.0.3";
    // Reports 3, 7 and 11 fail with code 810, leaving nine that succeed.
    s.status = i % 4 == 3 ? 2 : 1;
    s.endCode = s.status == 1 ? 0 : 810;
    s.cdn = i % 5 == 0;
    s.avgSpeed = int64_t{100} << (10 + i);  // 100 KB/s doubling
    // Only i = 1 and 7 have the dropped source, and 7 is also a failed report.
    if (i % 6 == 1) s.sources.push_back({"192.0.2.11", 0, 0, 3005});
    set.push_back(s);
  }
  return set;
}

TEST_P(CollectStore, FiguresAddUpTheSeededSet) {
  const auto set = SeededSet();
  // Ten seconds into day 100, inside the one-day filter below, so the timeline has a single entry.
  Insert(Parse(set, 86400 * 100 + 10));
  FigureFilter all;
  all.from = 86400 * 100;
  all.to = 86400 * 101;
  const Figures f = ReadFigures(*store_, all);
  EXPECT_EQ(f.totals.downloads, 12);
  EXPECT_EQ(f.totals.succeeded, 9);
  EXPECT_EQ(f.totals.failed, 3);
  EXPECT_EQ(f.totals.cdn, 3);
  int64_t speedSum = 0;
  // Failed reports are left out of the mean: the nine successes sum to 195686400, and integer
  // division by 9 gives 21742933.
  for (const auto& s : set) speedSum += s.status == 1 ? s.avgSpeed : 0;
  EXPECT_EQ(f.totals.meanSpeed, speedSum / 9);
  ASSERT_EQ(f.timeline.size(), 1u);
  EXPECT_EQ(f.timeline[0].downloads, 12);
  EXPECT_EQ(f.timeline[0].succeeded, 9);
  int64_t bucketed = 0;
  for (const auto& b : f.speeds) bucketed += b.downloads;
  // The speed buckets also hold successful downloads only, hence 9 and not 12.
  EXPECT_EQ(bucketed, 9);
  EXPECT_EQ(f.speeds.front().downloads, 1);  // 100 KB/s only (i = 0)
  int64_t failedWith810 = 0;
  for (const auto& c : f.endCodes) failedWith810 += c.status == 2 && c.code == 810 ? c.downloads : 0;
  EXPECT_EQ(failedWith810, 3);
  // The two default sources appear in all twelve reports; the third is the dropped address.
  ASSERT_EQ(f.sources.size(), 3u);
  EXPECT_EQ(f.sources[0].reports, 12);
  const auto dropped =
      std::find_if(f.sources.begin(), f.sources.end(), [](const auto& s) { return s.source == "192.0.2.11"; });
  ASSERT_NE(dropped, f.sources.end());
  // Reports 1 and 7, so a source's drops count even when the download itself failed.
  EXPECT_EQ(dropped->reports, 2);
  EXPECT_EQ(dropped->badBlocks, 2);
  EXPECT_EQ(dropped->dropsByCode, (std::map<int64_t, int64_t>{{3005, 2}}));
  EXPECT_EQ(f.games, (std::vector<int64_t>{4, 7}));

  FigureFilter game7 = all;
  game7.game = 7;
  // The version filter takes the whole string as MakeRecord writes it. Of game 7's reports only
  // the even ones, 0 and 6, carry 1.0.3.
  game7.version = "1.0.3|mini_downloader|GameId:7";
  EXPECT_EQ(ReadFigures(*store_, game7).totals.downloads, 2);  // i = 0, 6
  FigureFilter before = all;
  // Ends where the reports' day begins, so an empty range must give zero.
  before.to = all.from;
  before.from = 0;
  EXPECT_EQ(ReadFigures(*store_, before).totals.downloads, 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, CollectStore, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         collecttest::BackendName);

}  // namespace
