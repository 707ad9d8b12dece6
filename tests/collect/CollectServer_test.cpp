// lmxq-collect as operators run it, on SQLite and on a PostgreSQL the test starts: a
// real report from lmxq-setup in the demo deployment stored and shown; uploads it must
// refuse (storing nothing); a report posted again; the retention purge; SIGTERM.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tests/collect/CollectBackends.h"
#include "tests/collect/CollectorProcess.h"
#include "tests/collect/ReportRecords.h"
#include "tests/support/DemoDeployment.h"
#include "tests/support/WaitUntil.h"
#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/ReportParser.h"
#include "tools/lmxq-collect/ReportStore.h"

namespace {

using collecttest::Backend;
using collecttest::CollectorProcess;
using collecttest::SeedReport;
using collecttest::UploadData;
namespace fs = std::filesystem;

// Each game signs with its own key. SeedReport defaults to game 4, so an untouched seed has to be
// signed with kKey4, and one with game set to 7 with kKey7.
constexpr const char* kKey4 = "LmxqDemoKey20170";
constexpr const char* kKey7 = "OtherGameKey0007";

// The parser's result and error text are dropped. An empty body gives a null value whose members
// read as 0, so checks for a non-zero figure fail on it.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors);
  return value;
}

// Each test gets its own database, keys file and collector. SetUp leaves the collector unstarted,
// so a test can first fill the database or choose extra arguments.
class CollectServer : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(db_.Create(GetParam(), error)) << error;
    // One "game = key" line per game, in the file StartCollector passes as --keys.
    keysFile_ = dir_.Write("keys", std::string("4 = ") + kKey4 + "\n7 = " + kKey7 + "\n");
  }
  // Returns void because the ASSERT macros need it. SetUp must have run, as the arguments use its
  // keys file and database URL.
  void StartCollector(std::vector<std::string> extra = {}) {
    // The body limit is set here so that the oversized upload in the refusal test can be built
    // against a known number, 65536.
    std::vector<std::string> args = {"--keys", keysFile_, "--db", db_.Url(), "--max-body", "65536"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(collector_.Start(args, error)) << error;
  }
  // `query` is appended as it stands, so it brings its own question mark, as in "?game=7". With no
  // response the result is a null value and the test is already marked failed.
  Json::Value Figures(const std::string& query = "") {
    const auto res = collector_.Get("/api/figures" + query);
    EXPECT_TRUE(res && res->status == 200);
    return res ? ParseJson(res->body) : Json::Value();
  }
  // Counts through a ReportStore of the test's own, opened anew on each call, so the number comes
  // from the database and not from what the collector says. `table` goes into the SQL unquoted:
  // pass only literal table names.
  int64_t Stored(const std::string& table) {
    ReportStore store(db_.Url());
    return ColumnInt(store.Read("SELECT COUNT(*) FROM " + table).at(0).at(0));
  }

  // Members are destroyed in reverse order, so the collector object goes before the database and
  // the folder with the keys file that it was started with.
  testsupport::TempDir dir_{"collect-server"};
  collecttest::TestDatabase db_;
  std::string keysFile_;
  CollectorProcess collector_;
};

// One upload the collector must refuse, with the HTTP status it must answer; `name` identifies the
// case when a check fails.
struct Refusal {
  const char* name;
  httplib::MultipartFormDataItems fields;  // empty: a plain form body instead
  int status;
};

TEST_P(CollectServer, RefusesWhatItCannotTrustAndStoresNothingOfIt) {
  StartCollector();
  // A valid upload and its matching signature. Several cases below reuse them and spoil one thing,
  // such as the key, one added newline, a missing field or one too many.
  const std::string data = UploadData({SeedReport{}});
  const std::string sign = KeyRing::Sign(kKey4, data);
  SeedReport game4;
  // Eighty records in one upload, signed with the right key in its case, so that size alone is the
  // reason for the 413. The assertion keeps the case honest should the records ever shrink.
  const std::string big = UploadData(std::vector<SeedReport>(80, game4));
  ASSERT_GT(big.size(), 65536u);
  const Refusal cases[] = {
      {"wrong signature", {{"sign", KeyRing::Sign("WrongKey00000000", data), "", ""}, {"data", data, "", ""}}, 403},
      {"signature of other data", {{"sign", sign, "", ""}, {"data", data + "\n", "", ""}}, 403},
      {"game 7's key on a game 4 report", {{"sign", KeyRing::Sign(kKey7, data), "", ""}, {"data", data, "", ""}}, 403},
      {"oversized body", {{"sign", KeyRing::Sign(kKey4, big), "", ""}, {"data", big, "", ""}}, 413},
      {"malformed JSON", {{"sign", KeyRing::Sign(kKey4, "[{\"a\":"), "", ""}, {"data", "[{\"a\":", "", ""}}, 400},
      {"nested too deeply",
       {{"sign", KeyRing::Sign(kKey4, std::string(64, '[') + std::string(64, ']')), "", ""},
        {"data", std::string(64, '[') + std::string(64, ']'), "", ""}},
       400},
      {"no sign field", {{"data", data, "", ""}}, 400},
      {"a third field", {{"sign", sign, "", ""}, {"data", data, "", ""}, {"extra", "x", "", ""}}, 400},
      {"not multipart", {}, 400},
  };
  for (const Refusal& c : cases) {
    // The form body's "data=x" does not match `sign` either, so expecting 400 and not 403 shows
    // that the body's form is judged before its signature.
    httplib::Result res = c.fields.empty() ? httplib::Client("127.0.0.1", collector_.Port())
                                                 .Post("/api/xq/data/rece_download_data", "sign=" + sign + "&data=x",
                                                       "application/x-www-form-urlencoded")
                                           : collector_.PostFields(c.fields);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  // Nothing stored is checked twice: through the collector's own figures and by counting rows in
  // the database.
  EXPECT_EQ(Figures()["totals"]["downloads"].asInt64(), 0);
  EXPECT_EQ(Stored("reports"), 0);
  const auto metrics = collector_.Get("/metrics");
  ASSERT_TRUE(metrics);
  // Three cases expect 403: the wrong key, the changed data and game 7's key on a game 4 report.
  // The collector must count all of them under this one outcome.
  EXPECT_NE(metrics->body.find("lmxq_collect_uploads_total{outcome=\"bad_signature\"} 3"), std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("lmxq_collect_uploads_total{outcome=\"too_large\"} 1"), std::string::npos);
  // The keys never reach the log.
  const std::string log = testsupport::ReadFile(collector_.Stderr());
  EXPECT_EQ(log.find(kKey4), std::string::npos);
  EXPECT_EQ(log.find(kKey7), std::string::npos);
  // Finding this word proves that the log was written and read; without it, the two searches for
  // keys would also pass on an empty file.
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST_P(CollectServer, ReportPostedAgainIsStoredOnce) {
  StartCollector();
  SeedReport first;
  SeedReport second;
  // A different game and tag make this a separate report, and the game also decides that kKey7
  // must sign it.
  second.game = 7;
  second.tag = "second";
  const std::string data = UploadData({first});
  auto res = collector_.PostSigned(data, kKey4);
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseJson(res->body)["stored"].asInt(), 1) << res->body;
  // The same bytes again are no error: the answer is still 200, with the report counted under
  // duplicates instead of stored.
  res = collector_.PostSigned(data, kKey4);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(ParseJson(res->body)["stored"].asInt(), 0) << res->body;
  EXPECT_EQ(ParseJson(res->body)["duplicates"].asInt(), 1) << res->body;
  res = collector_.PostSigned(UploadData({second}), kKey7);
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseJson(res->body)["stored"].asInt(), 1) << res->body;
  EXPECT_EQ(Figures()["totals"]["downloads"].asInt64(), 2);
  // Two reports are stored in all, one for each game, so the filter must leave exactly one.
  EXPECT_EQ(Figures("?game=7")["totals"]["downloads"].asInt64(), 1);
  EXPECT_EQ(Stored("reports"), 2);
  // The player's address and MAC are kept as their network and a keyed hash.
  ReportStore store(db_.Url());
  for (const SqlRow& row : store.Read("SELECT login_ip, mac FROM reports")) {
    EXPECT_EQ(row[0], "192.168.10.0/24");
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "h:".
    EXPECT_EQ(row[1]->rfind("h:", 0), 0u) << *row[1];
  }
}

// The same default seed as in the test above, but with the flag its address and MAC must come back
// exactly as sent.
TEST_P(CollectServer, RawPersonalDataOnlyWhenAsked) {
  StartCollector({"--raw-personal-data"});
  ASSERT_TRUE(collector_.PostSigned(UploadData({SeedReport{}}), kKey4));
  ReportStore store(db_.Url());
  const auto rows = store.Read("SELECT login_ip, mac FROM reports");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "192.168.10.23");
  EXPECT_EQ(rows[0][1], "0a1b2c3d4e5f");
}

TEST_P(CollectServer, ReportsPastTheRetentionArePurgedAtStart) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  {
    // The reports are inserted directly, since an upload could not choose its time of receipt. The
    // block closes this store before the collector opens the database.
    ReportStore store(db_.Url());
    const Pseudonymizer pseudonyms(std::string(32, 'k'), false);
    // Ages in days, one on either side of the 30 day limit. The full day of margin keeps the time
    // the test itself takes from mattering.
    for (const auto& [tag, age] : std::vector<std::pair<std::string, int64_t>>{{"old", 31}, {"recent", 29}}) {
      SeedReport seed;
      seed.tag = tag;
      std::vector<Report> reports;
      std::string error;
      ASSERT_TRUE(ReportParser(pseudonyms, {}).Parse(UploadData({seed}), now - age * 86400, reports, error));
      store.Insert({&reports[0]});
    }
  }
  StartCollector({"--retention-days", "30"});
  // Read as soon as the collector has announced its address, so the purge has to be finished by
  // then.
  EXPECT_EQ(Stored("reports"), 1);
  // The two default sources of the surviving report; those of the purged one must be gone too.
  EXPECT_EQ(Stored("report_sources"), 2);
  ReportStore store(db_.Url());
  // MakeRecord appends the tag to the download URL, which ends in "lminstaller.exe", so
  // "exerecent" identifies the report that was kept.
  EXPECT_NE(store.Read("SELECT log_text FROM reports").at(0).at(0)->find("exerecent"), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(collector_.Stderr()).find("purge removed=1 retention_days=30"), std::string::npos);
}

TEST_P(CollectServer, SigtermEndsCleanlyWithEveryAnsweredReportStored) {
  StartCollector();
  std::vector<std::thread> posters;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while threads run. Sharing collector_
    // works because PostSigned creates a new HTTP client for each call.
    posters.emplace_back([&, i] {
      SeedReport seed;
      // Without distinct tags the eight reports would be equal and all but one would count as
      // duplicates.
      seed.tag = "t" + std::to_string(i);
      const auto res = collector_.PostSigned(UploadData({seed}), kKey4);
      if (res && res->status == 200) answered++;
    });
  }
  // Joining first means that every post has its answer before SIGTERM is sent, so `answered` is
  // final.
  for (auto& t : posters) t.join();
  const int status = collector_.Stop();
  // Stop returns the raw waitpid status, so it needs decoding; death by a signal fails the first
  // half.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Stored("reports"), answered.load());
  EXPECT_EQ(answered.load(), 8);
  EXPECT_NE(testsupport::ReadFile(collector_.Stderr()).find("stopped"), std::string::npos);
}

// lmxq-setup installs from the demo deployment with its spare addresses poisoned and
// posts its report to the collector instead of the test log server.
TEST_P(CollectServer, RealReportFromTheInstallerIsStoredAndShown) {
  // Started first because its port, chosen at start, has to be written into the installer's
  // settings below.
  StartCollector();
  testsupport::DemoOptions options;
  options.poisonedSpares = true;
  testsupport::DemoDeployment demo(options);
  std::string error;
  ASSERT_TRUE(demo.Start(error)) << error;
  ASSERT_TRUE(demo.InstallProgram(std::string(LMXQ_BINARY_DIR) + "/app/lmxq-setup", error)) << error;
  std::string settings = testsupport::ReadFile(demo.SettingsFile());
  const std::string from = "log.lmxq.demo:" + std::to_string(demo.Logs().Port());
  const std::string to = "log.lmxq.demo:" + std::to_string(collector_.Port());
  // Every mention of the log server is redirected. The host name stays and only the port changes.
  for (auto at = settings.find(from); at != std::string::npos; at = settings.find(from, at))
    settings.replace(at, from.size(), to);
  testsupport::WriteFile(demo.SettingsFile(), settings);
  const std::string runtime = demo.WorkDir() + "/run";
  fs::create_directories(runtime);
  // XDG_RUNTIME_DIR is expected to be accessible to its owner only.
  fs::permissions(runtime, fs::perms::owner_all);
  // Set in the test's own environment for the child to inherit.
  setenv("LMXQ_SETTINGS", demo.SettingsFile().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  testsupport::ChildProcess setup;
  ASSERT_TRUE(setup.Start({demo.Program(), "--hide"}, demo.WorkDir() + "/setup.stderr"));
  const int code = setup.Wait(120000);
  // Cleared before the exit code is asserted, because a failing ASSERT_EQ returns at once and
  // would leave both set for later tests.
  unsetenv("LMXQ_SETTINGS");
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(code, 0) << testsupport::ReadFile(demo.LogFile());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Stored("reports") > 0; }, 20000))
      << testsupport::ReadFile(collector_.Stderr());
  // The demo's own log server must have received nothing, which shows that the redirected settings
  // were used.
  EXPECT_TRUE(demo.Logs().Uploads().empty());

  const Json::Value figures = Figures();
  EXPECT_EQ(figures["totals"]["downloads"].asInt64(), 1) << figures.toStyledString();
  EXPECT_EQ(figures["totals"]["succeeded"].asInt64(), 1);
  EXPECT_EQ(figures["games"][0].asInt64(), 4);
  EXPECT_EQ(figures["codes"][0]["end_code"].asInt64(), 0);
  // The poisoned pinned addresses each sent a bad block and were dropped for it.
  int64_t badBlocks = 0;
  bool domainDelivered = false;
  for (const Json::Value& source : figures["sources"]) {
    badBlocks += source["bad_blocks"].asInt64();
    // A positive mean speed on the domain source shows that it delivered data while the poisoned
    // addresses were being dropped.
    if (source["kind"] == "domain" && source["mean_speed"].asInt64() > 0) domainDelivered = true;
  }
  ReportStore store(db_.Url());
  const std::string log = store.Read("SELECT log_text FROM reports").at(0).at(0).value_or("");
  EXPECT_GT(badBlocks, 0) << figures["sources"].toStyledString() << log;
  EXPECT_TRUE(domainDelivered) << figures["sources"].toStyledString() << log;
  const auto row = store.Read("SELECT product_id, file_name, status, size FROM reports").at(0);
  EXPECT_EQ(row[0], "mini_downloader|id:4");
  EXPECT_EQ(row[1], "lminstaller.exe");
  EXPECT_EQ(ColumnInt(row[3]), static_cast<int64_t>(demo.PackageSize()));
  const auto page = collector_.Get("/?lang=en");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("data-figure=\"downloads\" data-value=\"1\""), std::string::npos);
  EXPECT_NE(page->body.find("dl.lmxq.demo"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Databases, CollectServer, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         collecttest::BackendName);

}  // namespace
