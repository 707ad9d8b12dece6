// CSimpleThread: start/stop life cycle, interruptible waits, bounded join.
#include "commonlib/thread/SimpleThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a stop in one long interruptible sleep.
class SleepyThread : public CSimpleThread {
 public:
  // The stop has to happen in this destructor: once it ends, runs and this class's Run are gone,
  // while the worker may still be using them.
  ~SleepyThread() override { DestroyThread(-1); }
  void Run() override {
    runs++;
    WaitForStop(60000);
  }
  std::atomic<int> runs{0};
};

// Ignores the stop flag until the test opens the gate.
class StubbornThread : public CSimpleThread {
 public:
  void Run() override {
    entered = true;
    while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This is the last member Run touches, so a test that has seen the count knows the worker is
    // finished with the object.
    exited++;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> gate{false};
  std::atomic<int> exited{0};
};

// Stops itself from inside Run.
class SelfStoppingThread : public CSimpleThread {
 public:
  ~SelfStoppingThread() override { DestroyThread(-1); }
  void Run() override {
    // Waiting for the thread here would mean waiting for itself, so the call has to return while
    // Run is still going on.
    DestroyThread(-1);
    sawStop = IsStopping();
    // Set last, so whoever sees done also sees the stored sawStop.
    done = true;
  }
  std::atomic<bool> sawStop{false};
  std::atomic<bool> done{false};
};

using testsupport::LogCapture;

using testsupport::WaitUntil;

TEST(SimpleThread, DestroyOnNeverStartedThreadReturnsAtOnce) {
  SleepyThread t;
  EXPECT_TRUE(t.DestroyThread(-1));
  EXPECT_TRUE(t.DestroyThread(100));
  EXPECT_FALSE(t.HasThread());
  EXPECT_EQ(t.runs, 0);
}

TEST(SimpleThread, StopInterruptsAWaitPromptly) {
  SleepyThread t;
  ASSERT_TRUE(t.StartThread());
  // The stop must meet a worker that is already inside Run, otherwise the test would not show that
  // a sleep is interrupted.
  ASSERT_TRUE(WaitUntil([&] { return t.runs == 1; }));
  auto begin = Clock::now();
  EXPECT_TRUE(t.DestroyThread(-1));
  // The worker sleeps for 60 s unless the stop wakes it.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  EXPECT_FALSE(t.HasThread());
}

TEST(SimpleThread, StartOnRunningThreadStartsNoSecond) {
  SleepyThread t;
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(WaitUntil([&] { return t.runs == 1; }));
  EXPECT_TRUE(t.StartThread());
  // Gives a wrongly started second thread time to raise runs to 2 before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(t.runs, 1);
  EXPECT_TRUE(t.DestroyThread(-1));
}

TEST(SimpleThread, RestartsAfterStopAndAfterRunReturned) {
  SleepyThread t;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(t.StartThread());
    ASSERT_TRUE(WaitUntil([&] { return t.runs == i; }));
    EXPECT_TRUE(t.DestroyThread(1000));
  }
  EXPECT_EQ(t.runs, 3);
}

TEST(SimpleThread, JoinTimeOutIsLoggedAndObjectIsReusable) {
  LogCapture log;
  StubbornThread t;
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(WaitUntil([&] { return t.entered.load(); }));
  auto begin = Clock::now();
  // The result is true even though the worker did not end; the time-out shows only in the log line
  // and in the time spent.
  EXPECT_TRUE(t.DestroyThread(100));
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_EQ(log.Count("CSimpleThread::DestroyThread线程结束超时 tid:"), 1);
  EXPECT_FALSE(t.HasThread());

  // The object is idle: a new thread starts; the old one is still stuck in Run.
  t.entered = false;
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(WaitUntil([&] { return t.entered.load(); }));
  // The one gate releases both workers. Both must have counted themselves out before t goes out of
  // scope, because the abandoned one still uses its members.
  t.gate = true;
  ASSERT_TRUE(WaitUntil([&] { return t.exited == 2; }));
  EXPECT_TRUE(t.DestroyThread(1000));
  // Still one: the second stop found its worker finished and logged no time-out.
  EXPECT_EQ(log.Count("线程结束超时"), 1);
}

TEST(SimpleThread, DestroyFromTheThreadItselfDoesNotWait) {
  SelfStoppingThread t;
  ASSERT_TRUE(t.StartThread());
  ASSERT_TRUE(WaitUntil([&] { return t.done.load(); }));
  EXPECT_TRUE(t.sawStop);
  auto begin = Clock::now();
  // Run has already asked for the stop, so this call from outside has nothing long to wait for and
  // must stay below its 100 ms limit.
  EXPECT_TRUE(t.DestroyThread(100));
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_FALSE(t.HasThread());
}

}  // namespace
