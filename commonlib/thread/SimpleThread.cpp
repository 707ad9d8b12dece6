// CSimpleThread over std::thread, with a condition variable as the stop signal.
#include "commonlib/thread/SimpleThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "commonlib/log/Log.h"

static constexpr const char* kLogModule = ".\\thread\\SimpleThread";

struct CSimpleThread::State {
  std::mutex lock;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  bool finished = false;
  std::atomic<int> tid{0};
};

namespace {
// The state of the thread running right now, so Run() reads its own stop flag even
// after the controlling side has let the thread go and started another.
thread_local const CSimpleThread* t_owner = nullptr;
thread_local std::shared_ptr<void> t_stateHolder;
}  // namespace

CSimpleThread::CSimpleThread() = default;

CSimpleThread::~CSimpleThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->stop = true;
  }
  state_->cv.notify_all();
  thread_.join();
}

void CSimpleThread::ThreadProc(CSimpleThread* self, std::shared_ptr<State> state) {
  state->tid = static_cast<int>(syscall(SYS_gettid));
  t_owner = self;
  t_stateHolder = state;
  self->Run();
  t_owner = nullptr;
  t_stateHolder.reset();
  {
    std::lock_guard<std::mutex> lock(state->lock);
    state->finished = true;
  }
  state->cv.notify_all();
}

bool CSimpleThread::StartThread() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->lock);
      if (!state_->finished) return true;
    }
    thread_.join();
  }
  auto state = std::make_shared<State>();
  try {
    thread_ = std::thread(&CSimpleThread::ThreadProc, this, state);
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool CSimpleThread::DestroyThread(int timeoutMs) {
  if (t_owner == this) {
    // From the thread itself: only the stop flag. The controlling side may be
    // touching thread_ right now; it joins the ended thread at its next call.
    static_cast<State*>(t_stateHolder.get())->stop = true;
    return true;
  }
  if (!thread_.joinable()) return true;
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    state->stop = true;
  }
  state->cv.notify_all();
  WakeForStop();
  bool ended = true;
  {
    std::unique_lock<std::mutex> lock(state->lock);
    auto done = [&] { return state->finished; };
    if (timeoutMs < 0) {
      state->cv.wait(lock, done);
    } else {
      ended = state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
  }
  if (ended) {
    thread_.join();
    return true;
  }
  LMXQ_ERRO("CSimpleThread::DestroyThread线程结束超时 tid:%d ", state->tid.load());
  // No thread can be killed safely here: let it go; it ends at its next stop check.
  thread_.detach();
  return true;
}

bool CSimpleThread::IsStopping() const {
  if (t_owner == this) return static_cast<State*>(t_stateHolder.get())->stop.load();
  return state_ && state_->stop.load();
}

bool CSimpleThread::WaitForStop(unsigned ms) {
  State* state = t_owner == this ? static_cast<State*>(t_stateHolder.get()) : state_.get();
  if (!state) return false;
  std::unique_lock<std::mutex> lock(state->lock);
  return state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->stop.load(); });
}

int CSimpleThread::ThreadId() const { return state_ ? state_->tid.load() : 0; }
