// The main-thread task queue: posting order, one wake-up per empty-to-busy post, the
// 0.05 s budget per wake-up, bound arguments and shutdown.
#include "commonlib/thread/MainThreadTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

// Posts plain functions to the main-thread queue, pumps the message loop and compares what ran, in
// which order and with how many wake-ups. The tasks have no access to the fixture, so they report
// through globals: g_ran points at the fixture's ran_ from SetUp to TearDown. Tasks run on the
// thread that pumps, which is why ran_ needs no lock even when other threads post.
std::vector<int>* g_ran = nullptr;

// Packs both numbers into one int: producer 9 with seq 1 gives 900001. seq must stay below 100000
// to be unpacked again.
void Record(int producer, int seq) { g_ran->push_back(producer * 100000 + seq); }

void Sleep30(int id, int) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  g_ran->push_back(id);
}

// Counts its live instances in a counter it does not own, which must outlive every instance,
// including those held by queued tasks.
class Counted : public CRefThreadSafeBase<Counted> {
 public:
  explicit Counted(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  virtual ~Counted() { --*alive_; }

 private:
  std::atomic<int>* alive_;
};

// Not cleared between tests, so a test has to wait for a text that only its own task writes.
std::string g_text;
void Four(int a, void* ctx, const std::string& s1, const std::string& s2) {
  g_text = std::to_string(a) + "|" + s1 + "|" + s2 + "|" + (ctx ? "ctx" : "null");
}
void Three(const CRefPtr<Counted>& obj, int n, const std::string& s) {
  g_text = std::string(obj ? "obj" : "none") + ":" + std::to_string(n) + ":" + s;
}

// Posts from inside a running task; producer 9 marks the follow-up in the results.
void PostFollowUp(int id, int) {
  g_ran->push_back(id);
  PostToMainThread(&Record, 9, id);
}

class MainThreadTasksTest : public testing::Test {
 protected:
  void SetUp() override {
    g_ran = &ran_;
    InitMainThreadTasks();
  }
  // The shutdown comes first: it drops the tasks still queued, which would otherwise write through
  // a null g_ran.
  void TearDown() override {
    ShutdownMainThreadTasks();
    g_ran = nullptr;
  }
  // Returns once at least n tasks ran, or false after 10 s; callers compare ran_ afterwards to
  // notice surplus tasks.
  bool PumpUntilRan(size_t n) {
    return platform::RunMessageLoopUntil([&] { return ran_.size() >= n; }, 10000);
  }
  std::vector<int> ran_;
};

TEST_F(MainThreadTasksTest, TasksFromManyThreadsRunInPostingOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 1; p <= kProducers; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < kEach; ++i) PostToMainThread(&Record, p, i);
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(PumpUntilRan(kProducers * kEach));
  ASSERT_EQ(ran_.size(), size_t(kProducers * kEach));
  // The order between threads is not fixed, so only each producer's own sequence is checked:
  // next[p] is the seq expected from it. Producers count from 1, which leaves slot 0 unused.
  std::vector<int> next(kProducers + 1, 0);
  for (int v : ran_) {
    int p = v / 100000, seq = v % 100000;
    ASSERT_EQ(seq, next[p]) << "producer " << p;
    next[p]++;
  }
}

TEST_F(MainThreadTasksTest, TwoPostsOnAnEmptyQueueWakeOnceAndRunTogether) {
  uint64_t before = MainThreadWakeUpsPosted();
  PostToMainThread(&Record, 0, 1);
  PostToMainThread(&Record, 0, 2);
  // The second post finds the queue busy and adds no wake-up; the same check after the run shows
  // that draining added none either.
  EXPECT_EQ(MainThreadWakeUpsPosted() - before, 1u);
  ASSERT_TRUE(PumpUntilRan(2));
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
  EXPECT_EQ(MainThreadWakeUpsPosted() - before, 1u);
}

TEST_F(MainThreadTasksTest, BudgetSplitsLongWorkOverWakeUps) {
  for (int i = 1; i <= 5; ++i) PostToMainThread(&Sleep30, i, 0);
  // Read after the posts, so the wake-up of the first post is not counted and the difference below
  // is the pump's own.
  uint64_t before = MainThreadWakeUpsPosted();
  // One pump: 30 ms is within the budget, 60 ms is over it. A loaded machine may
  // oversleep the first task past the budget, so one task is also a stop in time;
  // a third one never is.
  ProcessMainThreadTasks();
  EXPECT_TRUE(ran_ == std::vector<int>({1, 2}) || ran_ == std::vector<int>({1})) << ran_.size() << " tasks ran";
  EXPECT_EQ(MainThreadWakeUpsPosted() - before, 1u) << "the pump wakes itself for the rest";
  ASSERT_TRUE(PumpUntilRan(5));
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(MainThreadTasksTest, TaskPostedByATaskRunsAfterEarlierOnes) {
  PostToMainThread(&PostFollowUp, 1, 0);
  PostToMainThread(&Record, 0, 2);
  PostToMainThread(&Record, 0, 3);
  ASSERT_TRUE(PumpUntilRan(4));
  // The follow-up, 9 * 100000 + 1, was posted while 2 and 3 were already queued, so it goes behind
  // them.
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 900001}));
}

TEST_F(MainThreadTasksTest, BoundArgumentsAreCopiesThatKeepObjectsAlive) {
  std::atomic<int> alive{0};
  {
    // The inner scope drops the test's own reference, so only the queued task can keep the count
    // at 1.
    CRefPtr<Counted> obj(new Counted(&alive));
    PostToMainThread(&Three, obj, 7, std::string("x"));
  }
  EXPECT_EQ(alive, 1) << "the queued task holds the object";
  std::string text = "abc";
  int ctx = 0;
  PostToMainThread(&Four, 5, static_cast<void*>(&ctx), text, std::string("d"));
  // The result must still show "abc", which proves the string was copied when posted.
  text = "changed";
  // The earlier task writes "obj:7:x" first; waiting for the "5|" prefix gets past it, and by then
  // its reference must be gone too.
  ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return g_text.rfind("5|", 0) == 0; }, 5000));
  EXPECT_EQ(g_text, "5|abc|d|ctx");
  EXPECT_EQ(alive, 0);
}

TEST_F(MainThreadTasksTest, ShutdownDropsQueuedTasksUnrun) {
  std::atomic<int> alive{0};
  // The queue holds the only reference, so a count of 0 after shutdown shows that dropped tasks
  // release their arguments.
  PostToMainThread(&Three, CRefPtr<Counted>(new Counted(&alive)), 1, std::string("never"));
  PostToMainThread(&Record, 0, 1);
  ShutdownMainThreadTasks();
  EXPECT_EQ(alive, 0);
  // Posting while shut down is dropped too.
  PostToMainThread(&Record, 0, 2);
  // The condition is never true, so the loop runs its full 50 ms and gives a task kept by mistake
  // the time to show up.
  platform::RunMessageLoopUntil([] { return false; }, 50);
  EXPECT_TRUE(ran_.empty());
  // TearDown shuts the queue down again, so it is set up once more to keep the calls paired.
  InitMainThreadTasks();
}

}  // namespace
