// Smart pointer over CRefThreadSafeBase objects: AddRef on taking, Release on letting go.
#pragma once

#include <cstddef>
#include <utility>

template <class T>
class CRefPtr {
 public:
  CRefPtr() = default;
  CRefPtr(std::nullptr_t) {}
  CRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CRefPtr(const CRefPtr& other) : CRefPtr(other.p_) {}
  CRefPtr(CRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // From a pointer to a derived class (a CCurlHttp held as CCurlBase).
  template <class U>
  CRefPtr(const CRefPtr<U>& other) : CRefPtr(other.get()) {}
  ~CRefPtr() {
    if (p_) p_->Release();
  }

  // The new object is taken before the old one is released, so self-assignment is safe.
  CRefPtr& operator=(const CRefPtr& other) { return Assign(other.p_); }
  CRefPtr& operator=(T* p) { return Assign(p); }
  CRefPtr& operator=(CRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { Assign(nullptr); }

 private:
  CRefPtr& Assign(T* p) {
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
    return *this;
  }

  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const CRefPtr<T>& a, const CRefPtr<U>& b) {
  return a.get() == b.get();
}
