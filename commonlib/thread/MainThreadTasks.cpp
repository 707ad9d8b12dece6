// The main-thread task queue: FIFO and lock here, the wake-up through the event loop.
#include "commonlib/thread/MainThreadTasks.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/PreciseClock.h"

namespace {

struct Entry {
  MainThreadTaskHandler handler = nullptr;
  CRefPtr<MainThreadTaskBase> task;
};

// One wake-up runs tasks for at most this long, then yields to the rest of the loop.
constexpr double kBudgetSeconds = 0.05;

std::mutex g_lock;
std::deque<Entry> g_fifo;
bool g_open = false;
std::atomic<uint64_t> g_wakeUps{0};
// Main thread only: the largest clock reading the pump has seen.
double g_maxSeen = 0;

void WakeUp() {
  g_wakeUps.fetch_add(1, std::memory_order_relaxed);
  platform::PostWakeUp();
}

double PumpNow() {
  g_maxSeen = std::max(g_maxSeen, PreciseNow());
  return g_maxSeen;
}

}  // namespace

void InitMainThreadTasks() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_open = true;
  }
  platform::SetWakeUpHandler(&ProcessMainThreadTasks);
}

void ShutdownMainThreadTasks() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_open = false;
    dropped.swap(g_fifo);
  }
  platform::ClearWakeUpHandler();
  // `dropped` releases the tasks here, outside the lock, without running them.
}

void PostMainThreadTask(MainThreadTaskHandler handler, const CRefPtr<MainThreadTaskBase>& task) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open) return;
    wasEmpty = g_fifo.empty();
    g_fifo.push_back(Entry{handler, task});
  }
  if (wasEmpty) WakeUp();
}

void RunMainThreadTask(CRefPtr<MainThreadTaskBase>* task) {
  if (task && *task) (*task)->Run();
}

void ProcessMainThreadTasks() {
  double start = PumpNow();
  for (;;) {
    // Declared per pass so the previous task is released outside the lock.
    Entry current;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_fifo.empty()) return;
      current = std::move(g_fifo.front());
      g_fifo.pop_front();
    }
    if (current.handler) current.handler(&current.task);
    if (PumpNow() - start > kBudgetSeconds) {
      WakeUp();
      return;
    }
  }
}

uint64_t MainThreadWakeUpsPosted() { return g_wakeUps.load(std::memory_order_relaxed); }
