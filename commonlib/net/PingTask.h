// CPingTask: the ping diagnostic as a network tools task; always posts code 0 with
// the transcript.
#pragma once

#include "commonlib/net/IcmpPinger.h"
#include "commonlib/net/NetToolTask.h"

class CPingTask : public CNetToolTask {
 public:
  using CNetToolTask::CNetToolTask;
  void Run() override;
  void Cancel() override { pinger_.Cancel(); }

 private:
  IcmpPinger pinger_;
};
