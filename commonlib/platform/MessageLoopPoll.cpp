// poll(2) event loop behind MessageLoop.h (library commonlib_poll), for programs
// without windows: nothing of Qt is loaded. One eventfd carries what other threads
// ask for (a wake-up, a quit); timers and watched descriptors belong to the main
// thread and are looked at in the same wait.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "commonlib/platform/MessageLoop.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using Callback = std::shared_ptr<std::function<void()>>;

// What other threads hand to the main thread, under g_lock.
std::mutex g_lock;
int g_eventFd = -1;  // made on first use; lives as long as the process
Callback g_wakeHandler;
bool g_wakePending = false;
bool g_quitPending = false;
int g_quitCode = 0;

// Main thread only.
struct Timer {
  Clock::duration interval;
  Clock::time_point due;
  Callback callback;
};
std::map<TimerId, Timer> g_timers;
TimerId g_nextTimerId = 1;
struct Watch {
  int fd;
  Callback callback;
};
std::map<WatchId, Watch> g_watches;
WatchId g_nextWatchId = 1;
int g_runDepth = 0;   // RunMessageLoop calls under way
bool g_quit = false;  // a quit taken while one runs: the innermost returns
int g_exitCode = 0;

int EventFdLocked() {
  if (g_eventFd < 0) g_eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return g_eventFd;
}

void SignalLocked() {
  const int fd = EventFdLocked();
  const uint64_t one = 1;
  if (fd >= 0) {
    // A counter that is already above 0 wakes the loop anyway.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
}

// Milliseconds until the earliest timer is due (rounded up, so it is due when the wait
// ends), at most `limitMs`; -1 for no limit.
int WaitMs(int limitMs) {
  int wait = limitMs;
  const Clock::time_point now = Clock::now();
  for (const auto& [id, timer] : g_timers) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
    const int ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
    if (wait < 0 || ms < wait) wait = ms;
  }
  return wait;
}

void RunDueTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<TimerId> due;
  for (const auto& [id, timer] : g_timers) {
    if (timer.due <= now) due.push_back(id);
  }
  for (const TimerId id : due) {
    const auto it = g_timers.find(id);
    if (it == g_timers.end()) continue;  // killed by an earlier callback
    Timer& timer = it->second;
    // Keeps its cadence; a timer that fell behind starts a new one from now.
    timer.due += timer.interval;
    if (timer.due <= now) timer.due = now + timer.interval;
    // A copy: the callback may kill its own timer.
    const Callback callback = timer.callback;
    (*callback)();
  }
}

// Waits at most `limitMs` (-1: until something happens) and runs what is ready.
void Dispatch(int limitMs) {
  int eventFd = -1;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    eventFd = EventFdLocked();
  }
  // Without an eventfd (no descriptor left), what other threads ask is seen at the
  // next short wait.
  if (eventFd < 0 && (limitMs < 0 || limitMs > 5)) limitMs = 5;
  std::vector<pollfd> fds;
  std::vector<WatchId> watched;
  if (eventFd >= 0) fds.push_back({eventFd, POLLIN, 0});
  for (const auto& [id, watch] : g_watches) {
    fds.push_back({watch.fd, POLLIN, 0});
    watched.push_back(id);
  }
  const int ready = ::poll(fds.data(), fds.size(), WaitMs(limitMs));
  if (ready > 0 && eventFd >= 0 && (fds.front().revents & POLLIN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
  }

  Callback wake;
  bool quit = false;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_wakePending) wake = g_wakeHandler;
    g_wakePending = false;
    quit = g_quitPending;
    code = g_quitCode;
    g_quitPending = false;
  }
  if (wake) (*wake)();
  if (ready > 0) {
    const size_t first = eventFd >= 0 ? 1 : 0;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (fds[first + i].revents == 0) continue;
      const auto it = g_watches.find(watched[i]);
      if (it == g_watches.end()) continue;  // stopped by an earlier callback
      const Callback callback = it->second.callback;
      (*callback)();
    }
  }
  RunDueTimers();
  // A quit ends RunMessageLoop; with none running, it is dropped.
  if (quit && g_runDepth > 0) {
    g_quit = true;
    g_exitCode = code;
  }
}

}  // namespace

void SetWakeUpHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(g_lock);
  EventFdLocked();
  g_wakeHandler = std::make_shared<std::function<void()>>(std::move(handler));
  g_wakePending = false;
}

void ClearWakeUpHandler() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_wakeHandler.reset();
  g_wakePending = false;
}

void PostWakeUp() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_wakeHandler) return;
  g_wakePending = true;
  SignalLocked();
}

TimerId SetTimer(unsigned ms, std::function<void()> callback) {
  const TimerId id = g_nextTimerId++;
  const Clock::duration interval = std::chrono::milliseconds(ms);
  g_timers.emplace(
      id, Timer{interval, Clock::now() + interval, std::make_shared<std::function<void()>>(std::move(callback))});
  return id;
}

void KillTimer(TimerId id) { g_timers.erase(id); }

WatchId WatchReadable(int fd, std::function<void()> onReadable) {
  const WatchId id = g_nextWatchId++;
  g_watches.emplace(id, Watch{fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
  return id;
}

void StopWatching(WatchId id) { g_watches.erase(id); }

int RunMessageLoop() {
  ++g_runDepth;
  while (!g_quit) Dispatch(-1);
  g_quit = false;
  --g_runDepth;
  return g_exitCode;
}

void QuitMessageLoop(int code) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_quitPending = true;
  g_quitCode = code;
  SignalLocked();
}

bool RunMessageLoopUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return done();
    // The condition is looked at again at least every 5 ms, even when nothing arrives.
    Dispatch(static_cast<int>(std::min<long long>(left, 5)));
  }
  return true;
}

}  // namespace platform
