// CPingTask: the ping diagnostic as a network tools task; always posts code 0 with
// the transcript.
#pragma once

#include "commonlib/util/IcmpPinger.h"
#include "commonlib/util/NetToolTask.h"

class CPingTask : public CNetToolTask {
 public:
  using CNetToolTask::CNetToolTask;
  void Run() override;
  void Cancel() override { pinger_.Cancel(); }

 private:
  IcmpPinger pinger_;
};
