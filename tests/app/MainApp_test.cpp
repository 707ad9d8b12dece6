// The application object: options, identity strings, the service timer's rhythm over
// real HTTP managers.
#include "app/MainApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/CommandLineOptions.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/base/TickCount.h"
#include "tests/http/TestRequest.h"

namespace {

using httptest::TestRequest;

// An id of 0 adds nothing, while 4 and -3 are both appended, under different labels: "GameId:" in
// the version string and "id:" in the client string.
TEST(MainAppTest, IdentityStringsCarryTheBuildGameId) {
  const struct {
    int32_t gameId;
    const char* version;
    const char* client;
  } cases[] = {
      {0, "1.0.2|mini_downloader", "mini_downloader"},
      {4, "1.0.2|mini_downloader|GameId:4", "mini_downloader|id:4"},
      {-3, "1.0.2|mini_downloader|GameId:-3", "mini_downloader|id:-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainApp::VersionTagFor(c.gameId), c.version);
    EXPECT_EQ(MainApp::ClientTagFor(c.gameId), c.client);
  }
}

// The application object is shared by the whole test program, so the defaults checked first hold
// only if earlier tests left them alone, and the options are reset at the end.
TEST(MainAppTest, OptionsOfTheCommandLine) {
  MainApp& app = MainApp::Instance();
  EXPECT_EQ(app.gameIdOption(), 0);
  EXPECT_FALSE(app.hidden());
  EXPECT_TRUE(app.launchAfterInstall());
  // The number has a leading space and a trailing letter, and both must be tolerated. "-r 0"
  // switches off the launch after installation.
  const char* argv[] = {"lmxq-setup", "-i", " 4294967303x", "--hide", "-r", "0"};
  app.ApplyOptions(CommandLineOptions(6, argv));
  EXPECT_EQ(app.gameIdOption(), 7);  // the low 32 bits of 2^32 + 7
  EXPECT_TRUE(app.hidden());
  EXPECT_FALSE(app.launchAfterInstall());
  app.ResetOptionsForTest();
}

TEST(MainAppTest, InitStartsTheServiceTimerAndShutdownStopsIt) {
  MainApp& app = MainApp::Instance();
  ASSERT_TRUE(app.Init(nullptr, 4));
  EXPECT_TRUE(app.serviceTimerRunning());
  EXPECT_EQ(app.versionTag(), "1.0.2|mini_downloader|GameId:4");
  EXPECT_EQ(app.clientTag(), "mini_downloader|id:4");
  ASSERT_TRUE(app.Shutdown());
  EXPECT_FALSE(app.serviceTimerRunning());
  EXPECT_EQ(app.mainWindow(), nullptr);
}

// Every tick starts due retries; the first tick and every second one after it also end
// requests idle beyond their time-out. Both managers are served; a missing one is skipped.
TEST(MainAppTest, ServiceTickSweepsEveryOtherTickAndRetriesEveryTick) {
  platform::UseManualTicks(10000);
  CHttpMgr engine, command;
  MainApp& app = MainApp::Instance();
  ASSERT_TRUE(app.Init(nullptr, 0));
  app.SetServiceManagers([&] { return &engine; }, [&] { return &command; });
  const bool sweepExpected[] = {true, false, true, false};
  // Owns the requests, since the lists and managers get raw pointers. Being declared after the
  // managers, it is destroyed before them.
  std::vector<std::unique_ptr<TestRequest>> keep;
  for (bool sweep : sweepExpected) {
    std::vector<TestRequest*> idle, retry;
    for (CHttpMgr* mgr : {&engine, &command}) {
      keep.push_back(std::make_unique<TestRequest>(nullptr, mgr, "http://127.0.0.1:1/x"));
      idle.push_back(keep.back().get());
      idle.back()->SetIdleTimeout(100);
      mgr->Add(idle.back());
      // Stamped after Add, so the idle time counts from the current manual tick.
      idle.back()->SetActivityTick(platform::TickCount());
      keep.push_back(std::make_unique<TestRequest>(nullptr, mgr, "http://127.0.0.1:1/x"));
      retry.push_back(keep.back().get());
      retry.back()->MarkForRetry();
      mgr->Add(retry.back());
    }
    // 600 ms is well beyond the 100 ms time-out in every round, so only the timer's rhythm decides
    // whether the idle requests are ended.
    platform::AdvanceTicks(600);
    app.ServiceTick();
    for (TestRequest* r : idle) EXPECT_EQ(r->doneCalls, sweep ? 1 : 0);
    for (TestRequest* r : retry) EXPECT_TRUE(r->IsStarted());
    for (TestRequest* r : idle) r->Stop();
    // Requests of this round must not be counted in the next. Manager() can be null here, in which
    // case the engine's Remove is used.
    for (TestRequest* r : idle) (r->Manager() ? r->Manager() : &engine)->Remove(r);
  }
  // Covers both ways of having no manager: no provider function at all, and one that returns null.
  // It also drops the lambdas that refer to this test's local managers.
  app.SetServiceManagers({}, [] { return nullptr; });
  app.ServiceTick();  // nothing to serve: no crash
  app.SetServiceManagers({}, {});
  app.Shutdown();
  platform::UseRealTicks();
}

}  // namespace
