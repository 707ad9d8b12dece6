// Intrusive, thread-safe reference count for objects that cross threads (main-thread
// tasks, curl transfers). The last Release deletes the object as T.
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
class CRefThreadSafeBase {
 public:
  CRefThreadSafeBase(const CRefThreadSafeBase&) = delete;
  CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // acq_rel: every earlier write to the object happens before its deletion.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<T*>(this);
  }

 protected:
  // A new object starts at 0; the first CRefPtr that takes it brings it to 1.
  CRefThreadSafeBase() = default;
  ~CRefThreadSafeBase() = default;

 private:
  std::atomic<int32_t> refs_{0};
};
