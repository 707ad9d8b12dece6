// Transfers against the fault-injecting server: resets, silence, ignored ranges,
// wrong lengths, request bodies and forms.
#include <gtest/gtest.h>

#include <mutex>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/base/TickCount.h"
#include "support/LogCapture.h"
#include "tests/http/TestRequest.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HttpStack.h"
#include "tests/support/TempDir.h"

using httptest::TestRequest;
using testsupport::PatternBytes;

namespace {

using testsupport::LogCapture;

class HttpFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(faults_.Start(error)) << error;
  }
  // One test switches to the manual clock; restoring it here also works when an assertion leaves
  // that test early.
  void TearDown() override { platform::UseRealTicks(); }
  // A failed ASSERT leaves only this helper, so the caller's own checks still run after a
  // time-out.
  void Run(TestRequest& r) {
    stack_.manager->Add(&r);
    ASSERT_TRUE(stack_.RunUntil([&] { return r.finished(); })) << r.GetUrl();
  }

  // Declared before the stack and so destroyed after it: the server is still there while the
  // transfers are taken down.
  testsupport::FaultServer faults_;
  testsupport::HttpStack stack_;
};

TEST_F(HttpFaultsTest, ResetMidBodyEndsWithATransportError) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/reset?size=200000&after=50000"));
  Run(r);
  EXPECT_EQ(r.et(), 5);
  // How libcurl reports the reset depends on what it sees first, so both codes are accepted.
  EXPECT_TRUE(r.ec() == CURLE_RECV_ERROR || r.ec() == CURLE_PARTIAL_FILE) << r.ec();
  // A reset can discard bytes that were sent but not yet read, so fewer than 50000 may arrive.
  // Those that do must be an unbroken start of the pattern.
  EXPECT_LE(r.body.size(), 50000u);
  EXPECT_EQ(r.body, PatternBytes(0, r.body.size()));
}

TEST_F(HttpFaultsTest, SilentServerIsEndedByTheIdleTimeOutOnTheTestClock) {
  platform::UseManualTicks(100000);
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/silent"));
  r.SetIdleTimeout(20000);
  stack_.manager->Add(&r);
  // The activity tick is set when the transfer is added, so the clock must not move before that.
  ASSERT_TRUE(stack_.RunUntil([&] { return r.added == 1; }));
  EXPECT_EQ(r.ActivityTick(), 100000u);
  platform::AdvanceTicks(20000);
  stack_.manager->IdleCheck();
  EXPECT_FALSE(r.finished()) << "exactly the time-out is not beyond it";
  // At 120000 the silence is exactly 20000 ms and the request lives on; 500 ms later it is 20500
  // ms and the request is ended.
  platform::AdvanceTicks(500);
  stack_.manager->IdleCheck();
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.et(), 3);
  EXPECT_EQ(r.ec(), 3002);
  // A tick of 0 means that no activity is being watched, which is the state IdleCheck passes over.
  EXPECT_EQ(r.ActivityTick(), 0u);
  EXPECT_FALSE(stack_.manager->Contains(&r));
}

TEST_F(HttpFaultsTest, OkAnswerToARangeRequestWritesNoByte) {
  LogCapture log;
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/ignore-range?size=100000"));
  r.SetRange(50000, 59999);
  r.rangeRequest = true;
  Run(r);
  ASSERT_FALSE(r.blocks.empty());
  EXPECT_EQ(r.blocks.back().status, 200);
  EXPECT_EQ(r.writes, 0);
  EXPECT_TRUE(r.body.empty());
  // Refusing the body makes libcurl end with a write error. The code is read from the result
  // itself, where the 200 status is kept apart from it.
  EXPECT_EQ(r.Result()["curl"]["code"].integer(), CURLE_WRITE_ERROR);
  EXPECT_EQ(log.Count("httpcode==200 不支持断点续传，清空文件"), 1);
  ASSERT_EQ(faults_.Requests().size(), 1u);
  EXPECT_NE(faults_.Requests()[0].find("bytes=50000-59999"), std::string::npos);
}

TEST_F(HttpFaultsTest, OkAnswerToARangeRequestAfterAnInterimAnswerWritesNoByte) {
  // The interim header block comes first, so a check that looked just at the first status would
  // miss the 200 that follows.
  for (const char* code : {"100", "103"}) {
    SCOPED_TRACE(code);
    TestRequest r(stack_.workshop.get(), stack_.manager.get(),
                  faults_.Url(std::string("/interim?size=100000&code=") + code));
    r.SetRange(50000, 59999);
    r.rangeRequest = true;
    Run(r);
    ASSERT_FALSE(r.blocks.empty());
    // Header blocks are kept in order of arrival, and the last one belongs to the final answer.
    EXPECT_EQ(r.blocks.back().status, 200);
    EXPECT_EQ(r.writes, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.Result()["curl"]["code"].integer(), CURLE_WRITE_ERROR);
  }
}

TEST_F(HttpFaultsTest, OkAnswerWithoutARangeIsWritten) {
  // The same URL path as in the range test but without a range: here the 200 is the right answer
  // and its body is kept.
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/ignore-range?size=1000"));
  Run(r);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.body, PatternBytes(0, 1000));
}

TEST_F(HttpFaultsTest, ShortBodyAgainstContentLengthIsAnError) {
  // The server announces 5000 bytes and sends 1000, so the transfer ends before the announced
  // length is reached.
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/wrong-length?size=1000&claim=5000"));
  Run(r);
  EXPECT_EQ(r.et(), 5);
  EXPECT_EQ(r.ec(), CURLE_PARTIAL_FILE);
}

TEST_F(HttpFaultsTest, ServerErrorStatusOutranksTheWriteError) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/status?code=503"));
  Run(r);
  // The error body is turned away, which leaves a write error as well. The status has to win,
  // because it tells the caller why the request failed.
  EXPECT_EQ(r.et(), 4);
  EXPECT_EQ(r.ec(), 503);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpFaultsTest, PostSendsExactlyTheBodyBytes) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/echo"));
  // Method 2 sends the request as a POST. The echo answer is compared as a whole, so added or
  // missing bytes would show.
  r.SetMethod(2);
  r.postBody = "hello";
  Run(r);
  EXPECT_EQ(r.result, 0) << r.et() << "/" << r.ec();
  EXPECT_EQ(r.body, "hello");
}

TEST_F(HttpFaultsTest, FormFieldsGoOutAsMultipartInOrder) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/echo"));
  r.SetMethod(2);
  r.AddFormField("sign", "abc123");
  r.AddFormField("data", "{\"k\":1}");
  Run(r);
  EXPECT_EQ(r.result, 0) << r.et() << "/" << r.ec();
  size_t sign = r.body.find("name=\"sign\"");
  size_t data = r.body.find("name=\"data\"");
  ASSERT_NE(sign, std::string::npos) << r.body;
  ASSERT_NE(data, std::string::npos);
  // The order of the parts in the body must be the order of the AddFormField calls.
  EXPECT_LT(sign, data);
  EXPECT_NE(r.body.find("abc123"), std::string::npos);
  // The quotes and braces of the value must come through unescaped.
  EXPECT_NE(r.body.find("{\"k\":1}"), std::string::npos);
}

TEST_F(HttpFaultsTest, HeaderValuesAreTrimmedAndKeepTheirNames) {
  // The server sends the line "X-A:  b  " verbatim.
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/status?code=200&header=X-A:%20%20b%20%20"));
  Run(r);
  ASSERT_FALSE(r.blocks.empty());
  const ProtoValue& h = r.blocks.back().headers;
  EXPECT_EQ(h["X-A"].string(), "b");
  EXPECT_EQ(h["X-Status"].string(), "200");
  // Names are stored as the server spelled them, and lookup is case-sensitive.
  EXPECT_FALSE(h.contains("x-status"));
}

TEST_F(HttpFaultsTest, ProgressReportsAddUpToTheBody) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), faults_.Url("/ok?size=2000000"));
  r.progress = true;
  // The finished request stays listed with the manager, so it is stopped by hand below before it
  // goes out of scope.
  r.stopOnDone = false;
  Run(r);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.body.size(), 2000000u);
  // The last bytes may still be waiting for the next report; the reported ones are real.
  EXPECT_GT(r.progressBytes, 0);
  EXPECT_LE(r.progressBytes, 2000000);
  r.Stop();
}

}  // namespace
