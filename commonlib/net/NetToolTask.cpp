// Delivery of a diagnostic's result as a main-thread task.
#include "commonlib/net/NetToolTask.h"

#include "commonlib/thread/MainThreadTask.h"

void CNetToolTask::PostResult(int code, const std::string& text) const {
  if (completion_ != nullptr) PostToMainThread(completion_, code, context_, host_, text);
}
