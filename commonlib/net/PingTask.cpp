// CPingTask: runs the pinger and posts its transcript.
#include "commonlib/net/PingTask.h"

void CPingTask::Run() {
  std::string transcript = pinger_.Ping(host_);
  if (pinger_.IsCancelled()) return;
  PostResult(0, transcript);
}
