// Base of every long-lived worker thread: start, cooperative stop, bounded join.
// Run() polls IsStopping() or sleeps in WaitForStop(); derived classes that block
// elsewhere (poll, curl) override WakeForStop() so a stop is honoured at once.
#pragma once

#include <memory>
#include <thread>

class CSimpleThread {
 public:
  CSimpleThread();
  // Derived classes stop their thread (DestroyThread) in their own destructor; this
  // one only joins a thread that is still there, as a last resort.
  virtual ~CSimpleThread();
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;

  // Asks the thread to stop and joins it for at most `timeoutMs` (-1: no limit). A
  // thread that does not end in time is logged and detached. From the thread itself:
  // sets the stop flag only (the next call from outside joins the ended thread).
  // Always returns true.
  virtual bool DestroyThread(int timeoutMs);
  // Starts the thread unless one is running (then returns true and starts nothing).
  // False when the system refuses a thread; the object then stays idle.
  virtual bool StartThread();
  virtual void Run() = 0;

  // Whether a thread exists that has not yet been joined or let go.
  bool HasThread() const { return thread_.joinable(); }

 protected:
  bool IsStopping() const;
  // Sleeps up to `ms` or until a stop is requested; true when stopping.
  bool WaitForStop(unsigned ms);
  // Called on the controlling thread right after the stop flag is set.
  virtual void WakeForStop() {}
  // Kernel id of the running thread (0 before it has started).
  int ThreadId() const;

 private:
  struct State;
  static void ThreadProc(CSimpleThread* self, std::shared_ptr<State> state);

  // Shared with the thread, so a thread that was let go after a join time-out still
  // signals into live memory.
  std::shared_ptr<State> state_;
  std::thread thread_;
};
