// MessageLoop: cross-thread wake-ups, window-less timers, running and quitting.
#include "commonlib/platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(MessageLoop, WakeUpFromAnotherThreadRunsHandlerOnMainThread) {
  std::thread::id mainId = std::this_thread::get_id();
  std::atomic<int> calls{0};
  bool onMain = false;
  platform::SetWakeUpHandler([&] {
    onMain = std::this_thread::get_id() == mainId;
    calls++;
  });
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
  id = platform::SetTimer(5, [&] {
    if (++fired == 3) platform::KillTimer(id);
  });
  EXPECT_GT(id, 0);
  EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return fired >= 3; }, 5000));
  platform::RunMessageLoopUntil([] { return false; }, 40);
  EXPECT_EQ(fired, 3);
  platform::KillTimer(id);  // unknown by now: ignored
}

TEST(MessageLoop, QuitFromAWorkerEndsTheLoopWithItsCode) {
  std::thread worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::QuitMessageLoop(7);
  });
  EXPECT_EQ(platform::RunMessageLoop(), 7);
  worker.join();
}

}  // namespace
