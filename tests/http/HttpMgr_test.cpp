// The manager's rules: admission limit, retry wait, recount, failed starts, routing.
#include "commonlib/http/HttpMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "commonlib/base/TickCount.h"
#include "commonlib/log/TraceLogger.h"
#include "support/LogCapture.h"
#include "tests/http/TestRequest.h"

using httptest::TestRequest;

namespace {

using testsupport::LogCapture;

// Requests without a workshop: Start succeeds and the attempt stays running until
// the test ends it, so only the manager's bookkeeping is exercised.
class HttpMgrTest : public testing::Test {
 protected:
  void TearDown() override { platform::UseRealTicks(); }
  std::unique_ptr<TestRequest> Make(const std::string& url = "http://127.0.0.1:1/x") {
    return std::make_unique<TestRequest>(nullptr, &mgr_, url);
  }
  int Started(const std::vector<std::unique_ptr<TestRequest>>& rs) {
    int n = 0;
    for (const auto& r : rs) n += r->IsStarted();
    return n;
  }
  // Ten is the number of requests that may run at once. The requests are locals of the tests and
  // so are destroyed before the manager.
  CHttpMgr mgr_{10};
};

TEST_F(HttpMgrTest, TwelveRequestsRunTenAndTheEleventhFollowsARemoval) {
  std::vector<std::unique_ptr<TestRequest>> rs;
  for (int i = 0; i < 12; ++i) {
    rs.push_back(Make());
    mgr_.Add(rs.back().get());
  }
  // All twelve are listed but ten slots exist, so the last two wait without having started.
  EXPECT_EQ(Started(rs), 10);
  EXPECT_EQ(mgr_.RunningCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(rs[i]->IsStarted()) << i;
  // Stopping one request frees its slot, and the longest waiting one starts within the same call,
  // with no tick needed. That leaves 11 listed, 10 running and one waiting.
  rs[3]->Stop();
  EXPECT_TRUE(rs[10]->IsStarted());
  EXPECT_FALSE(rs[11]->IsStarted());
  EXPECT_EQ(mgr_.RunningCount(), 10);
  EXPECT_EQ(mgr_.Size(), 11u);
}

TEST_F(HttpMgrTest, DuplicateAddIsLoggedAndIgnored) {
  LogCapture log;
  auto r = Make("http://127.0.0.1:1/dup");
  mgr_.Add(r.get());
  mgr_.Add(r.get());
  EXPECT_EQ(log.Count("http请求重复添加 url:http://127.0.0.1:1/dup"), 1);
  EXPECT_EQ(mgr_.Size(), 1u);
  // A single attempt shows that the second Add did not start the request again.
  EXPECT_EQ(r->AttemptCount(), 1);
}

TEST_F(HttpMgrTest, RetryMarkWaitsMoreThan500Ms) {
  platform::UseManualTicks(50000);
  auto r = Make();
  // Marked before it is added, so that Add lists the request without starting it.
  r->MarkForRetry();
  mgr_.Add(r.get());
  EXPECT_FALSE(r->IsStarted());
  for (uint32_t step : {100u, 300u, 100u}) {  // 100, 400, 500 ms after the mark
    platform::AdvanceTicks(step);
    mgr_.RetryTick();
    EXPECT_FALSE(r->IsStarted());
    EXPECT_TRUE(r->HasRetryMark());
  }
  // Now 501 ms after the mark, the first moment that counts as due.
  platform::AdvanceTicks(1);
  mgr_.RetryTick();
  EXPECT_TRUE(r->IsStarted());
  EXPECT_FALSE(r->HasRetryMark());
}

TEST_F(HttpMgrTest, RetryMarkAcrossTheTickWrapAround) {
  // The start is 256 below 2^32, so 600 ms later the clock reads 344. Unsigned subtraction still
  // gives 600, which is past the 500 ms wait, whereas comparing the two ticks directly would put
  // the present before the mark.
  platform::UseManualTicks(0xFFFFFF00u);
  auto r = Make();
  r->MarkForRetry();
  mgr_.Add(r.get());
  platform::AdvanceTicks(600);  // wraps past 2^32
  mgr_.RetryTick();
  EXPECT_TRUE(r->IsStarted());
}

TEST_F(HttpMgrTest, ImpossibleRunningCountIsLoggedAndRecounted) {
  LogCapture log;
  std::vector<std::unique_ptr<TestRequest>> rs;
  for (int i = 0; i < 3; ++i) {
    rs.push_back(Make());
    mgr_.Add(rs.back().get());
  }
  // Eleven is above the limit of ten and also above the three listed requests. Schedule must
  // replace it with a fresh count, or no further request would be admitted.
  mgr_.SetRunningCountForTest(11);
  mgr_.Schedule();
  EXPECT_EQ(log.Count("CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:11 max:10 total:3"), 1);
  EXPECT_EQ(mgr_.RunningCount(), 3);
}

TEST_F(HttpMgrTest, FailedStartsEndTheRequestAtOnce) {
  LogCapture log;
  struct Case {
    int64_t start;
    int64_t done;
  };
  // Left is what Start returns, right is the result the request is told. The pair 3/2005 ends the
  // request as a success with 0/0, while the other two reach it unchanged.
  const Case cases[] = {
      {http::PackError(3, 2005), http::PackError(0, 0)},
      {http::PackError(3, -1), http::PackError(3, -1)},
      {http::PackError(1, 2), http::PackError(1, 2)},
  };
  for (const Case& c : cases) {
    auto r = Make();
    r->forcedStart = c.start;
    mgr_.Add(r.get());
    ASSERT_EQ(r->doneCalls, 1);
    EXPECT_EQ(r->result, c.done);
    EXPECT_FALSE(mgr_.Contains(r.get()));
  }
  // A failed start must give its slot back, or repeated failures would use up the limit.
  EXPECT_EQ(mgr_.RunningCount(), 0);
  EXPECT_EQ(log.Count("CHttpMgr::Schedule 有调度任务开始失败，重新调度"), 3);
}

// The failing request stays at the head of the list, so a new scheduling pass meets it again. The
// pass must still end and get to the request behind it.
TEST_F(HttpMgrTest, FailedStartOfAListedRequestDoesNotSpinForever) {
  auto r = Make();
  r->forcedStart = http::PackError(3, 7);
  r->stopOnDone = false;  // stays listed
  auto ok = Make();
  mgr_.Add(r.get());
  mgr_.Add(ok.get());
  EXPECT_TRUE(ok->IsStarted());
  // How often the failing request is tried is left open; it just has to be told at least once.
  EXPECT_GE(r->doneCalls, 1);
  r->Stop();
}

TEST_F(HttpMgrTest, StartTwiceReturnsAlreadyStartedWithoutCountingAnAttempt) {
  auto r = Make();
  mgr_.Add(r.get());
  ASSERT_TRUE(r->IsStarted());
  // The qualified call runs the base class's Start directly, past an override in the test class.
  // The request is already running from Add, so the call must change nothing.
  EXPECT_EQ(r->CHttpBase::Start(), http::PackError(3, -1));
  EXPECT_EQ(r->AttemptCount(), 1);
}

TEST_F(HttpMgrTest, IdleCheckSkipsRequestsWithoutActivityTickOrTimeOut) {
  platform::UseManualTicks(1000);
  // Three requests that differ in one thing each: a time-out but no tick, a tick but no time-out,
  // and both. Only the last can be judged silent.
  auto noTick = Make();
  noTick->SetIdleTimeout(100);
  auto noTimeOut = Make();
  auto timed = Make();
  timed->SetIdleTimeout(100);
  for (auto* r : {noTick.get(), noTimeOut.get(), timed.get()}) mgr_.Add(r);
  // There is no transfer here to set the activity tick, so the test sets it by hand.
  noTimeOut->SetActivityTick(1000);
  timed->SetActivityTick(1000);
  platform::AdvanceTicks(5000);
  mgr_.IdleCheck();
  EXPECT_EQ(noTick->doneCalls, 0);
  EXPECT_EQ(noTimeOut->doneCalls, 0);
  EXPECT_EQ(timed->doneCalls, 1);
  EXPECT_EQ(timed->result, http::PackError(3, 3002));
}

// The 500 ms service timer's rule: due retries restart on every tick, silent requests
// end on every other tick, the first one included.
TEST_F(HttpMgrTest, ServiceTickChecksIdleEveryOtherTickAndRetriesEveryTick) {
  // Every round adds a fresh pair and moves 600 ms on, past both the 100 ms time-out and the 500
  // ms retry wait. Four rounds make eight requests, so the limit of ten does not get in the way.
  platform::UseManualTicks(1000);
  std::vector<std::unique_ptr<TestRequest>> silent, retried;
  for (int tick = 0; tick < 4; ++tick) {
    silent.push_back(Make());
    silent.back()->SetIdleTimeout(100);
    mgr_.Add(silent.back().get());
    silent.back()->SetActivityTick(platform::TickCount());
    retried.push_back(Make());
    retried.back()->MarkForRetry();
    mgr_.Add(retried.back().get());
    platform::AdvanceTicks(600);
    mgr_.ServiceTick();
    // Rounds 0 and 2 include the idle check, rounds 1 and 3 do not. A request passed over in round
    // 1 is left for the check in round 2.
    EXPECT_EQ(silent.back()->doneCalls, tick % 2 == 0 ? 1 : 0) << tick;
    EXPECT_TRUE(retried.back()->IsStarted()) << tick;
  }
}

TEST_F(HttpMgrTest, NotificationsOfForeignTransfersAreIgnored) {
  auto r = Make();
  mgr_.Add(r.get());
  // This transfer belongs to no listed request, so the manager finds no receiver for its
  // notifications and must drop them instead of passing them to r.
  CRefPtr<CCurlBase> stranger(new CCurlHttp(nullptr, &mgr_));
  mgr_.OnDone(stranger, 7);
  mgr_.OnAdded(stranger);
  mgr_.OnHeaders(stranger, 200, ProtoValue());
  EXPECT_EQ(r->doneCalls, 0);
  EXPECT_EQ(r->added, 0);
  EXPECT_TRUE(r->blocks.empty());
}

TEST(HttpBase, RangeText) {
  struct Case {
    uint64_t start, end;
    const char* text;
  };
  // An end of 0 or UINT64_MAX leaves the range open, so 1000 and 0 give "1000-". With both at 0
  // there is no range, and an end that is not above the start gives none either. The case at 2^40
  // shows that offsets are not cut to 32 bits.
  const Case cases[] = {{1000, 0, "1000-"},
                        {0, 1999, "0-1999"},
                        {5, 5, ""},
                        {0, 0, ""},
                        {10, 4, ""},
                        {1ull << 40, (1ull << 40) + 1, "1099511627776-1099511627777"},
                        {0, UINT64_MAX, "0-"},
                        {4096, UINT64_MAX, "4096-"}};
  for (const Case& c : cases) EXPECT_EQ(CHttpBase::RangeText(c.start, c.end), c.text) << c.start << "," << c.end;
}

TEST(HttpBase, SetIpEntries) {
  TestRequest r(nullptr, nullptr, "https://a.example/x");
  r.SetIp("10.0.0.1", 443);
  // This is libcurl's connect-to form: the empty host and port before the address match whatever
  // the URL names, so the connection moves while the URL stays the same. A second SetIp replaces
  // the entry, and an empty address removes it.
  EXPECT_EQ(r.ConnectTo(), std::vector<std::string>{"::10.0.0.1:443"});
  r.SetIp("10.0.0.2", 80);
  EXPECT_EQ(r.ConnectTo(), std::vector<std::string>{"::10.0.0.2:80"});
  r.SetIp("", 80);
  EXPECT_TRUE(r.ConnectTo().empty());
}

TEST(HttpBase, ClassifyResult) {
  struct Case {
    const char* json;
    std::vector<std::pair<const char*, int>> codes;
    int64_t expect;
  };
  // The classes are asked in the order sys (1), user (3), http (4), curl (5). Codes of 0 are
  // passed over, except for http, where a status of 0 is itself an error. A 200 or 302 is no
  // error, so with 200 and curl 28 the result is 5/28, while 404 hides curl 23 and gives 4/404.
  const Case cases[] = {
      {"404 and write error", {{"http", 404}, {"curl", 23}}, http::PackError(4, 404)},
      {"200 and time-out", {{"http", 200}, {"curl", 28}}, http::PackError(5, 28)},
      {"empty", {}, http::PackError(0, 0)},
      {"sys first", {{"curl", 7}, {"sys", 2}, {"user", 3002}}, http::PackError(1, 2)},
      {"user before http", {{"http", 500}, {"user", 2008}}, http::PackError(3, 2008)},
      {"status below 100", {{"http", 0}}, http::PackError(4, 0)},
      {"redirect is fine", {{"http", 302}}, http::PackError(0, 0)},
      {"zero codes", {{"sys", 0}, {"user", 0}, {"curl", 0}}, http::PackError(0, 0)},
  };
  for (const Case& c : cases) {
    // A new request for each case, so that codes from the case before cannot take part.
    TestRequest r(nullptr, nullptr);
    for (const auto& [name, code] : c.codes) r.Result()[name]["code"] = ProtoValue(static_cast<int64_t>(code));
    EXPECT_EQ(r.ClassifyResult(), c.expect) << c.json;
  }
}

}  // namespace
