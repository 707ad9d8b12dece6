// The process-wide main-thread task queue: a locked FIFO that worker threads post to
// and the main thread drains from its event loop, at most 0.05 s per wake-up.
#pragma once

#include <cstdint>

#include "commonlib/thread/MainThreadTaskBase.h"
#include "commonlib/thread/RefPtr.h"

using MainThreadTaskHandler = void (*)(CRefPtr<MainThreadTaskBase>* task);

// Main thread, before any worker exists (the Qt application object must exist).
void InitMainThreadTasks();
// Main thread, after every worker that posts has stopped: drops queued tasks unrun.
void ShutdownMainThreadTasks();
// Any thread. Wakes the main thread when the FIFO was empty. Tasks posted while the
// queue is shut down are dropped.
void PostMainThreadTask(MainThreadTaskHandler handler, const CRefPtr<MainThreadTaskBase>& task);
// The handler every producer uses: runs the task.
void RunMainThreadTask(CRefPtr<MainThreadTaskBase>* task);
// The pump, run by the wake-up: tasks in posting order until the FIFO is empty or the
// budget is spent; in the latter case it wakes itself again for the remainder.
void ProcessMainThreadTasks();

// Wake-ups posted so far (diagnostics: one per empty-to-non-empty post or spent budget).
uint64_t MainThreadWakeUpsPosted();
