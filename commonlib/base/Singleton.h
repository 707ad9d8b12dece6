// CSingleton<T>: gives T one process-wide instance, created on first use and
// destroyed at exit. The function-local static makes first use thread-safe.
#pragma once

template <typename T>
class CSingleton {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }

 protected:
  CSingleton() = default;
  ~CSingleton() = default;
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;
};
