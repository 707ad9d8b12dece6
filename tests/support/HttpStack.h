// One complete HTTP stack for tests, as the program runs it: the main-thread task
// queue, a CCurlWorkshop with its thread, and a CHttpMgr (limit 10). Torn down in the
// program's order: worker stopped and released, manager emptied, queue shut down.
//
//   testsupport::HttpStack stack;
//   MyRequest r(stack.workshop.get(), stack.manager.get());
//   stack.manager->Add(&r);
//   ASSERT_TRUE(stack.RunUntil([&] { return r.done; }));
#pragma once

#include <functional>
#include <memory>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"

namespace testsupport {

class HttpStack {
 public:
  explicit HttpStack(int limit = 10);
  ~HttpStack();

  // Runs the main thread's event loop (so notifications arrive) until `done` or `timeoutMs`.
  bool RunUntil(const std::function<bool()>& done, unsigned timeoutMs = 15000);

  std::unique_ptr<CCurlWorkshop> workshop;
  std::unique_ptr<CHttpMgr> manager;
};

}  // namespace testsupport
