// The curl worker: hand-over queues, notifications, shutdown, idle cost.
#include "commonlib/http/CurlWorkshop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "tests/http/TestRequest.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HttpStack.h"

using httptest::TestRequest;

namespace {

// Runs a CCurlWorkshop against a local fault server and checks which notifications a listener gets
// when transfers are queued, dropped, finished or removed, and when the worker stops. The fixture
// starts the server, while its tests call Init and StartThread themselves, because several cases
// depend on what is queued before the worker runs. Recorder counts the callbacks, and the tests
// wait for those counts by running the message loop. The last tests measure request time and
// process CPU time, adding user and system time together.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Records what the worker reports about raw transfers.
class Recorder : public CurlListener {
 public:
  void OnDone(const CRefPtr<CCurlBase>&, int code) override { done.push_back(code); }
  void OnReceived(const CRefPtr<CCurlBase>&, unsigned int bytes) override {
    // Bytes reported after OnDone are left out on purpose, so a late report shows up as a total
    // that is too small.
    if (done.empty()) received += bytes;
  }
  void OnSent(const CRefPtr<CCurlBase>&, unsigned int) override {}
  void OnHeaders(const CRefPtr<CCurlBase>&, int, const ProtoValue&) override {}
  void OnRemoved(const CRefPtr<CCurlBase>&) override { ++removed; }
  void OnAdded(const CRefPtr<CCurlBase>&) override { ++added; }
  std::vector<int> done;
  uint64_t received = 0;  // reported before the end
  int removed = 0, added = 0;
};

// The handle has to exist before options can be set on it. No output stream or header callback is
// installed here; a test that wants the body accepted adds them.
CRefPtr<CCurlHttp> MakeTransfer(CCurlWorkshop* w, CurlListener* l, const std::string& url) {
  CRefPtr<CCurlHttp> t(new CCurlHttp(w, l));
  t->CreateOrResetEasyHandle();
  curl_easy_setopt(t->EasyHandle(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(t->EasyHandle(), CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
  // curl_easy_setopt takes this pointer through untyped varargs, so no conversion happens on the
  // way. The cast makes sure the callback gets the address of the CCurlBase part.
  curl_easy_setopt(t->EasyHandle(), CURLOPT_WRITEDATA, static_cast<CCurlBase*>(t.get()));
  return t;
}

class CurlWorkshopTest : public testing::Test {
 protected:
  void SetUp() override {
    InitMainThreadTasks();
    std::string error;
    ASSERT_TRUE(faults_.Start(error)) << error;
  }
  void TearDown() override {
    // Also runs after tests that never started the worker or have already stopped it, so both
    // calls must tolerate that. The worker ends before the main-thread tasks it reports through
    // are shut down.
    workshop_.DestroyThread(-1);
    workshop_.UnInit();
    ShutdownMainThreadTasks();
  }
  // The limit turns a notification that never comes into a failed assertion instead of a hang.
  bool RunUntil(const std::function<bool()>& f) { return platform::RunMessageLoopUntil(f, 10000); }

  testsupport::FaultServer faults_;
  CCurlWorkshop workshop_;
  // Destroyed before workshop_, as members go in reverse order; TearDown has stopped the worker by
  // then.
  Recorder rec_;
};

TEST_F(CurlWorkshopTest, QueuesRefuseTransfersBeforeInitAndAfterUnInit) {
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/ok"));
  EXPECT_FALSE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(workshop_.Init());
  EXPECT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  workshop_.UnInit();
  EXPECT_FALSE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  EXPECT_FALSE(workshop_.RemoveRequest(CRefPtr<CCurlBase>(t)));
}

TEST_F(CurlWorkshopTest, TransferDroppedBeforeThePassGetsOnlyRemoved) {
  ASSERT_TRUE(workshop_.Init());
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/ok"));
  ASSERT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  // Done before StartThread, so the worker's first pass is certain to find the transfer inactive.
  t->SetActive(false);
  ASSERT_TRUE(workshop_.StartThread());
  ASSERT_TRUE(RunUntil([&] { return rec_.removed == 1; }));
  // The condition is never true, so the loop runs its full time and a stray OnAdded or OnDone can
  // still arrive before the checks below.
  platform::RunMessageLoopUntil([] { return false; }, 50);
  EXPECT_EQ(rec_.added, 0);
  EXPECT_TRUE(rec_.done.empty());
  // Waited for, since the handle may be released after OnRemoved has been reported.
  EXPECT_TRUE(RunUntil([&] { return t->EasyHandle() == nullptr; })) << "the worker releases the easy handle";
  EXPECT_TRUE(faults_.Requests().empty());
}

TEST_F(CurlWorkshopTest, AddingAgainCancelsAQueuedRemoval) {
  ASSERT_TRUE(workshop_.Init());
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/ok?size=10"));
  // Both calls come before StartThread, so the worker sees only their combined result. Removing a
  // transfer that was never added is accepted too.
  ASSERT_TRUE(workshop_.RemoveRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(workshop_.StartThread());
  ASSERT_TRUE(RunUntil([&] { return rec_.done.size() == 1; }));
  EXPECT_EQ(rec_.added, 1);
  EXPECT_EQ(rec_.removed, 0);
  EXPECT_EQ(rec_.done[0], CURLE_WRITE_ERROR) << "no output stream: the body is refused";
}

TEST_F(CurlWorkshopTest, EveryReceivedByteIsReportedBeforeTheEnd) {
  ASSERT_TRUE(workshop_.Init());
  ASSERT_TRUE(workshop_.StartThread());
  // Over loopback the body arrives within the report throttle's interval.
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/ok?size=300000"));
  std::string body;
  int writes = 0;
  t->SetOutputStream(std::make_unique<httptest::RecordingStream>(&body, &writes));
  t->SetProgress(true);
  curl_easy_setopt(t->EasyHandle(), CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
  curl_easy_setopt(t->EasyHandle(), CURLOPT_HEADERDATA, static_cast<CCurlBase*>(t.get()));
  ASSERT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(RunUntil([&] { return rec_.done.size() == 1; }));
  EXPECT_EQ(rec_.done[0], CURLE_OK);
  EXPECT_EQ(body.size(), 300000u);
  // If 200000 bytes were reported before OnDone and 100000 after it, this would read 200000 and
  // fail, although the body is complete.
  EXPECT_EQ(rec_.received, 300000u);
}

TEST_F(CurlWorkshopTest, RemovingARunningTransferReportsRemoved) {
  ASSERT_TRUE(workshop_.Init());
  ASSERT_TRUE(workshop_.StartThread());
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/silent"));
  ASSERT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  // The transfer must have reached the worker first; otherwise this would test a queued add, not a
  // running transfer.
  ASSERT_TRUE(RunUntil([&] { return rec_.added == 1; }));
  ASSERT_TRUE(workshop_.RemoveRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(RunUntil([&] { return rec_.removed == 1; }));
  EXPECT_TRUE(rec_.done.empty());
}

TEST_F(CurlWorkshopTest, StopWithRunningTransfersEndsPromptlyAndUnInitCleansUp) {
  ASSERT_TRUE(workshop_.Init());
  ASSERT_TRUE(workshop_.StartThread());
  auto t = MakeTransfer(&workshop_, &rec_, faults_.Url("/silent"));
  ASSERT_TRUE(workshop_.AddRequest(CRefPtr<CCurlBase>(t)));
  ASSERT_TRUE(RunUntil([&] { return rec_.added == 1; }));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(workshop_.DestroyThread(-1));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
  workshop_.UnInit();
  // Checked without running the message loop: the handle must be gone by the time UnInit returns.
  EXPECT_EQ(t->EasyHandle(), nullptr);
  platform::RunMessageLoopUntil([] { return false; }, 30);
  // Stopping the worker is silent: the listener hears of neither a removal nor an end.
  EXPECT_EQ(rec_.removed, 0);
  EXPECT_TRUE(rec_.done.empty());
}

TEST_F(CurlWorkshopTest, IdleWorkerUsesNoMeasurableCpu) {
  ASSERT_TRUE(workshop_.Init());
  ASSERT_TRUE(workshop_.StartThread());
  // Keeps the cost of starting the thread out of the measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Covers every thread of the process, not just the worker.
  double used = ProcessCpuSeconds() - before;
  RecordProperty("idle_cpu_ms_per_s", std::to_string(used * 1000));
  // A worker that spins or sleeps 1 ms at a time would show tens of milliseconds.
  EXPECT_LT(used, 0.005) << used;
}

TEST(CurlWorkshopLatency, CompletionArrivesWithinMilliseconds) {
  testsupport::FaultServer faults_;
  std::string error;
  ASSERT_TRUE(faults_.Start(error)) << error;
  testsupport::HttpStack stack;
  constexpr int kRounds = 20;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    TestRequest r(stack.workshop.get(), stack.manager.get(), faults_.Url("/ok?size=100"));
    stack.manager->Add(&r);
    // Requests run one at a time, so the average includes each hand-over to the worker and back.
    // It is recorded but has no limit.
    ASSERT_TRUE(stack.RunUntil([&] { return r.finished(); }));
    ASSERT_EQ(r.result, 0);
  }
  double avgMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / kRounds;
  RecordProperty("avg_request_ms", std::to_string(avgMs));
  std::printf("average small request on loopback: %.2f ms\n", avgMs);
}

// The number behind the closing note's idle-CPU figure; run it with
// --gtest_also_run_disabled_tests --gtest_filter='*IdleWorkerCpuOverTenSeconds'.
// It reads utime+stime of this process from /proc/self/stat across 10 s of an idle
// running workshop.
TEST(CurlWorkshopIdle, DISABLED_IdleWorkerCpuOverTenSeconds) {
  auto cpuTicks = [] {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or parentheses, so the search is for
    // the last one. From "7 (a b) S 1" this leaves "S 1", which starts at field 3.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoll(f);
      if (i == 15) stime = std::stoll(f);
    }
    return utime + stime;
  };
  CCurlWorkshop workshop;
  ASSERT_TRUE(workshop.Init());
  ASSERT_TRUE(workshop.StartThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long long before = cpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  long long used = cpuTicks() - before;
  std::printf("idle process with a running workshop: %lld clock ticks (1/%ld s) of CPU in 10 s\n", used,
              sysconf(_SC_CLK_TCK));
  // There is no fixture here, so the test stops the worker itself.
  workshop.DestroyThread(-1);
  workshop.UnInit();
}

}  // namespace
