// CTraceRootTask: runs the trace and posts its transcript.
#include "commonlib/net/TraceRootTask.h"

void CTraceRootTask::Run() {
  std::string transcript = tracer_.Trace(host_);
  if (tracer_.IsCancelled()) return;
  PostResult(0, transcript);
}
