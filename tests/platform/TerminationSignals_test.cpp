// Built twice, like MessageLoop_test.cpp: on the Qt loop and on the poll(2) loop.
#include "commonlib/platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include "commonlib/platform/MessageLoop.h"

namespace {

void (*CurrentHandler(int signalNumber))(int) {
  struct sigaction now = {};
  ::sigaction(signalNumber, nullptr, &now);
  return now.sa_handler;
}

}  // namespace

// The handler does nothing but wake the loop: the callback runs later, on the main
// thread, from the event loop.
TEST(TerminationSignalsTest, SignalsArriveThroughTheEventLoopOnTheMainThread) {
  std::vector<int> received;
  bool onMainThread = true;
  const std::thread::id mainThread = std::this_thread::get_id();
  {
    platform::TerminationSignals watch([&](int signalNumber) {
      received.push_back(signalNumber);
      onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    });
    ASSERT_TRUE(watch.Installed());
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(received.empty());  // nothing ran inside the handler
    EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return received.size() == 2; }, 5000));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_TRUE(onMainThread);
    // Once caught, a signal takes its default action again: a second one ends a
    // shutdown that hangs.
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
  }
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);
}

// A program that names its signals gets those and leaves the others alone.
TEST(TerminationSignalsTest, NamedSignalsOnly) {
  std::vector<int> received;
  {
    platform::TerminationSignals watch([&](int signalNumber) { received.push_back(signalNumber); }, {SIGHUP});
    ASSERT_TRUE(watch.Installed());
    EXPECT_NE(CurrentHandler(SIGHUP), SIG_DFL);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return !received.empty(); }, 5000));
  }
  EXPECT_EQ(received, std::vector<int>{SIGHUP});
  EXPECT_EQ(CurrentHandler(SIGHUP), SIG_DFL);
}
