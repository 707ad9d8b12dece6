// CTraceRootTask: the traceroute diagnostic as a network tools task; always posts
// code 0 with the transcript.
#pragma once

#include "commonlib/net/IcmpTracer.h"
#include "commonlib/net/NetToolTask.h"

class CTraceRootTask : public CNetToolTask {
 public:
  using CNetToolTask::CNetToolTask;
  void Run() override;
  void Cancel() override { tracer_.Cancel(); }

 private:
  IcmpTracer tracer_;
};
