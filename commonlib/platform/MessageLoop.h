// The program's view of the main thread's event loop: a thread-safe wake-up for the
// main-thread task queue, timers without a window, watched descriptors, and running or
// quitting the loop. Non-UI code reaches the event loop only through this header.
//
// Two builds stand behind it, and a program links one: MessageLoopQt.cpp (library
// commonlib_qt) runs on Qt's event loop, for the installer, whose windows need it, and
// the tests; MessageLoopPoll.cpp (library commonlib_poll) runs on poll(2) and needs no
// Qt, for lmxq-get, which then starts without loading Qt and ICU. commonlib brings the
// Qt one unless the program sets the CMake property LMXQ_POLL_LOOP.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Installs the function that every wake-up runs on the main thread (replacing an
// earlier one). Call on the main thread (with the Qt loop: after the Qt application
// object exists).
void SetWakeUpHandler(std::function<void()> handler);
// Removes the handler; wake-ups still in flight then do nothing. Main thread only.
void ClearWakeUpHandler();
// From any thread: asks the main thread to run the wake-up handler once from its
// event loop. Does nothing while no handler is installed.
void PostWakeUp();

// Calls `callback` on the main thread every `ms` milliseconds until killed. Main
// thread only; returns an id above 0.
using TimerId = int;
TimerId SetTimer(unsigned ms, std::function<void()> callback);
// Stops the timer; an unknown id is ignored. May be called from inside its callback.
void KillTimer(TimerId id);

// Calls `onReadable` on the main thread whenever `fd` has data to read (or is at its
// end), until the watch is stopped. Main thread only; returns an id above 0. The
// caller keeps `fd` open while it is watched.
using WatchId = int;
WatchId WatchReadable(int fd, std::function<void()> onReadable);
// Stops the watch; an unknown id is ignored. May be called from inside its callback.
void StopWatching(WatchId id);

// Runs the main thread's event loop until QuitMessageLoop; returns its exit code.
int RunMessageLoop();
// From any thread: makes RunMessageLoop return `code`; asked while none runs, it ends
// the next one at once (a RunMessageLoopUntil in between drops it).
void QuitMessageLoop(int code);

// Runs the event loop until `done` returns true or `timeoutMs` of real time have
// passed; returns the last result of `done`. For engine-only programs and tests that
// wait for an outcome delivered through the loop.
bool RunMessageLoopUntil(const std::function<bool()>& done, unsigned timeoutMs);

}  // namespace platform
