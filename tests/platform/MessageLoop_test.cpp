// MessageLoop: cross-thread wake-ups, window-less timers, watched descriptors, running
// and quitting. Built twice: on the Qt loop (test_platform) and on the poll(2) loop
// (test_platform_poll, tests named Poll.*).
#include "commonlib/platform/MessageLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Exercises the message loop from the thread that runs the tests, which plays the main thread.
// Handlers run only while the loop is pumped, so a test sets something off, runs the loop and then
// looks at what the handlers counted. To show that nothing more happens, it pumps for a fixed time
// with a condition that stays false. Handlers refer to locals of their test, so each is removed
// before the test ends.
TEST(MessageLoop, WakeUpFromAnotherThreadRunsHandlerOnMainThread) {
  std::thread::id mainId = std::this_thread::get_id();
  std::atomic<int> calls{0};
  bool onMain = false;
  platform::SetWakeUpHandler([&] {
    onMain = std::this_thread::get_id() == mainId;
    calls++;
  });
  // The thread is joined before the loop starts, so the wake-up has to be kept until someone
  // pumps.
  std::thread([] { platform::PostWakeUp(); }).join();
  EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return calls == 1; }, 5000));
  EXPECT_TRUE(onMain);
  platform::ClearWakeUpHandler();
  platform::PostWakeUp();
  platform::RunMessageLoopUntil([] { return false; }, 30);
  EXPECT_EQ(calls, 1);
}

TEST(MessageLoop, TimerRepeatsUntilKilledFromItsCallback) {
  int fired = 0;
  platform::TimerId id = 0;
  // The callback reads id by reference; it can run only once the loop is pumped, when the
  // assignment is done.
  id = platform::SetTimer(5, [&] {
    if (++fired == 3) platform::KillTimer(id);
  });
  EXPECT_GT(id, 0);
  EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return fired >= 3; }, 5000));
  // 40 ms is eight periods of the timer, enough for one that survived to fire again.
  platform::RunMessageLoopUntil([] { return false; }, 40);
  EXPECT_EQ(fired, 3);
  platform::KillTimer(id);  // unknown by now: ignored
}

TEST(MessageLoop, WatchedDescriptorRunsItsCallbackOnTheMainThreadUntilStopped) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const std::thread::id mainId = std::this_thread::get_id();
  int calls = 0;
  bool onMain = true;
  platform::WatchId id = 0;
  id = platform::WatchReadable(fds[0], [&] {
    onMain = onMain && std::this_thread::get_id() == mainId;
    char byte = 0;
    // Empties the pipe; it is non-blocking, so read fails instead of waiting. Bytes left behind
    // would keep it readable and upset the exact counts.
    while (::read(fds[0], &byte, 1) == 1) {
    }
    if (++calls == 2) platform::StopWatching(id);
  });
  EXPECT_GT(id, 0);
  std::thread([&] { EXPECT_EQ(::write(fds[1], "a", 1), 1); }).join();
  EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return calls == 1; }, 5000));
  ASSERT_EQ(::write(fds[1], "b", 1), 1);
  EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return calls == 2; }, 5000));
  ASSERT_EQ(::write(fds[1], "c", 1), 1);  // stopped from its callback: nobody reads it
  platform::RunMessageLoopUntil([] { return false; }, 30);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(onMain);
  platform::StopWatching(id);  // unknown by now: ignored
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(MessageLoop, QuitAskedBeforeTheLoopEndsTheNextRunUnlessAWaitTakesIt) {
  platform::QuitMessageLoop(3);
  EXPECT_EQ(platform::RunMessageLoop(), 3);
  platform::QuitMessageLoop(4);
  platform::RunMessageLoopUntil([] { return false; }, 30);
  // A 4 still waiting would end the run before the timer's first turn.
  platform::TimerId id = 0;
  id = platform::SetTimer(10, [&id] {
    platform::KillTimer(id);
    platform::QuitMessageLoop(5);
  });
  EXPECT_EQ(platform::RunMessageLoop(), 5);
}

TEST(MessageLoop, QuitFromAWorkerEndsTheLoopWithItsCode) {
  std::thread worker([] {
    // The pause lets the loop start first. An earlier quit would be kept, as the test above shows,
    // with the same result.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::QuitMessageLoop(7);
  });
  EXPECT_EQ(platform::RunMessageLoop(), 7);
  worker.join();
}

}  // namespace
