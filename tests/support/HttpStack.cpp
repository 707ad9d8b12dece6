// Bringing an HTTP stack up and down for tests.
#include "tests/support/HttpStack.h"

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"

namespace testsupport {

// Brings up the task queue, the curl worker and the manager in that order. Teardown stops the
// worker before the manager drops its requests, and keeps the queue until both are gone, so it is
// still there while they shut down.
HttpStack::HttpStack(int limit) {
  InitMainThreadTasks();
  workshop = std::make_unique<CCurlWorkshop>();
  workshop->Init();
  workshop->StartThread();
  manager = std::make_unique<CHttpMgr>(limit);
}

HttpStack::~HttpStack() {
  workshop->DestroyThread(-1);
  workshop->UnInit();
  workshop.reset();
  manager->DropAll();
  manager.reset();
  ShutdownMainThreadTasks();
}

bool HttpStack::RunUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  return platform::RunMessageLoopUntil(done, timeoutMs);
}

}  // namespace testsupport
