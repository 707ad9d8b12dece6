// A unit of work posted from any thread and run on the main thread, held by CRefPtr.
#pragma once

#include "commonlib/thread/RefThreadSafeBase.h"

class MainThreadTaskBase : public CRefThreadSafeBase<MainThreadTaskBase> {
 public:
  virtual void Run() = 0;
  virtual ~MainThreadTaskBase() = default;
};
