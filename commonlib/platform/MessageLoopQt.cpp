// Qt event loop behind MessageLoop.h (library commonlib_qt). The wake-up is a custom
// QEvent delivered to a receiver living on the main thread; QCoreApplication::postEvent
// is thread-safe.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>
#include <mutex>

#include "commonlib/platform/MessageLoop.h"

#if defined(__SANITIZE_THREAD__)
#define LMXQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LMXQ_THREAD_SANITIZER 1
#endif
#endif
#ifdef LMXQ_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {
namespace {

// Qt hands a posted event to the main thread under its own lock, which ThreadSanitizer
// cannot see (Qt is not built with it); these two tell it that what the poster wrote
// before posting comes before what the receiver reads.
void HandOver(QEvent* e) {
#ifdef LMXQ_THREAD_SANITIZER
  __tsan_release(e);
#else
  (void)e;
#endif
}
void TakeOver(QEvent* e) {
#ifdef LMXQ_THREAD_SANITIZER
  __tsan_acquire(e);
#else
  (void)e;
#endif
}

const QEvent::Type kWakeUpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WakeUpReceiver : public QObject {
 public:
  explicit WakeUpReceiver(std::function<void()> handler) : handler_(std::move(handler)) {}

  bool event(QEvent* e) override {
    TakeOver(e);
    if (e->type() != kWakeUpEvent) return QObject::event(e);
    if (handler_) handler_();
    return true;
  }

 private:
  std::function<void()> handler_;
};

// Guards the receiver pointer against posts racing its replacement.
std::mutex g_wakeLock;
std::unique_ptr<WakeUpReceiver> g_receiver;

struct TimerEntry {
  std::unique_ptr<QTimer> timer;
  std::shared_ptr<std::function<void()>> callback;
};
std::map<TimerId, TimerEntry> g_timers;
TimerId g_nextTimerId = 1;

struct WatchEntry {
  std::unique_ptr<QSocketNotifier> notifier;
  std::shared_ptr<std::function<void()>> callback;
};
std::map<WatchId, WatchEntry> g_watches;
WatchId g_nextWatchId = 1;
WatchId g_runningWatch = 0;  // the watch whose callback runs now

}  // namespace

void SetWakeUpHandler(std::function<void()> handler) {
  auto receiver = std::make_unique<WakeUpReceiver>(std::move(handler));
  std::unique_ptr<WakeUpReceiver> old;
  {
    std::lock_guard<std::mutex> lock(g_wakeLock);
    old = std::move(g_receiver);
    g_receiver = std::move(receiver);
  }
  // Deleting a QObject drops the events still posted to it.
}

void ClearWakeUpHandler() {
  std::unique_ptr<WakeUpReceiver> old;
  std::lock_guard<std::mutex> lock(g_wakeLock);
  old = std::move(g_receiver);
  // Deleted under the lock so no concurrent PostWakeUp can still target it.
  old.reset();
}

void PostWakeUp() {
  std::lock_guard<std::mutex> lock(g_wakeLock);
  if (!g_receiver) return;
  auto* e = new QEvent(kWakeUpEvent);
  HandOver(e);
  QCoreApplication::postEvent(g_receiver.get(), e);
}

TimerId SetTimer(unsigned ms, std::function<void()> callback) {
  TimerId id = g_nextTimerId++;
  TimerEntry entry;
  entry.timer = std::make_unique<QTimer>();
  entry.callback = std::make_shared<std::function<void()>>(std::move(callback));
  entry.timer->setInterval(static_cast<int>(ms));
  entry.timer->setTimerType(Qt::PreciseTimer);
  // The callback is held by a shared copy so a KillTimer from inside it does not
  // destroy the function that is running.
  std::shared_ptr<std::function<void()>> cb = entry.callback;
  QObject::connect(entry.timer.get(), &QTimer::timeout, [cb]() {
    std::shared_ptr<std::function<void()>> keep = cb;
    (*keep)();
  });
  entry.timer->start();
  g_timers.emplace(id, std::move(entry));
  return id;
}

void KillTimer(TimerId id) {
  auto it = g_timers.find(id);
  if (it == g_timers.end()) return;
  it->second.timer->stop();
  // The QTimer may be the sender of the signal running right now; delete it later.
  it->second.timer.release()->deleteLater();
  g_timers.erase(it);
}

WatchId WatchReadable(int fd, std::function<void()> onReadable) {
  const WatchId id = g_nextWatchId++;
  WatchEntry entry;
  entry.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  entry.callback = std::make_shared<std::function<void()>>(std::move(onReadable));
  std::shared_ptr<std::function<void()>> cb = entry.callback;
  QObject::connect(entry.notifier.get(), &QSocketNotifier::activated, [id, cb]() {
    std::shared_ptr<std::function<void()>> keep = cb;
    const WatchId outer = g_runningWatch;
    g_runningWatch = id;
    (*keep)();
    g_runningWatch = outer;
  });
  g_watches.emplace(id, std::move(entry));
  return id;
}

void StopWatching(WatchId id) {
  auto it = g_watches.find(id);
  if (it == g_watches.end()) return;
  it->second.notifier->setEnabled(false);
  if (id == g_runningWatch) {
    // It is the sender of the signal running right now; delete it later.
    it->second.notifier.release()->deleteLater();
  }
  g_watches.erase(it);
}

int RunMessageLoop() { return QCoreApplication::exec(); }

void QuitMessageLoop(int code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [code]() { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

bool RunMessageLoopUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
  // A short ticker bounds each blocking wait so the condition and the deadline are
  // looked at again even when nothing else arrives.
  QTimer ticker;
  ticker.setInterval(5);
  ticker.start();
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace platform
