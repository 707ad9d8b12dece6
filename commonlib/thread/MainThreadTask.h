// Tasks that bind a plain function and two to four argument values, and
// PostToMainThread, which posts one from any thread. Values are stored as T (by
// value) and handed to the function as A (e.g. const T&).
#pragma once

#include <type_traits>
#include <utility>

#include "commonlib/thread/MainThreadTaskBase.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/thread/RefPtr.h"

template <class T1, class A1, class T2, class A2>
class MainThreadTask2 : public MainThreadTaskBase {
 public:
  using Func = void (*)(A1, A2);
  MainThreadTask2(Func fn, T1 v1, T2 v2) : fn_(fn), v1_(std::move(v1)), v2_(std::move(v2)) {}
  void Run() override { fn_(v1_, v2_); }

 private:
  Func fn_;
  T1 v1_;
  T2 v2_;
};

template <class T1, class A1, class T2, class A2, class T3, class A3>
class MainThreadTask3 : public MainThreadTaskBase {
 public:
  using Func = void (*)(A1, A2, A3);
  MainThreadTask3(Func fn, T1 v1, T2 v2, T3 v3) : fn_(fn), v1_(std::move(v1)), v2_(std::move(v2)), v3_(std::move(v3)) {}
  void Run() override { fn_(v1_, v2_, v3_); }

 private:
  Func fn_;
  T1 v1_;
  T2 v2_;
  T3 v3_;
};

template <class T1, class A1, class T2, class A2, class T3, class A3, class T4, class A4>
class MainThreadTask4 : public MainThreadTaskBase {
 public:
  using Func = void (*)(A1, A2, A3, A4);
  MainThreadTask4(Func fn, T1 v1, T2 v2, T3 v3, T4 v4)
      : fn_(fn), v1_(std::move(v1)), v2_(std::move(v2)), v3_(std::move(v3)), v4_(std::move(v4)) {}
  void Run() override { fn_(v1_, v2_, v3_, v4_); }

 private:
  Func fn_;
  T1 v1_;
  T2 v2_;
  T3 v3_;
  T4 v4_;
};

namespace detail {
template <class A>
using Stored = std::decay_t<A>;
// Keeps the argument out of template deduction so it converts to the stored type.
template <class A>
using Arg = std::type_identity_t<const Stored<A>&>;

inline void PostTask(MainThreadTaskBase* task) {
  CRefPtr<MainThreadTaskBase> ref(task);
  PostMainThreadTask(&RunMainThreadTask, ref);
}
}  // namespace detail

template <class A1, class A2>
void PostToMainThread(void (*fn)(A1, A2), detail::Arg<A1> a1, detail::Arg<A2> a2) {
  using Task = MainThreadTask2<detail::Stored<A1>, A1, detail::Stored<A2>, A2>;
  detail::PostTask(new Task(fn, a1, a2));
}

template <class A1, class A2, class A3>
void PostToMainThread(void (*fn)(A1, A2, A3), detail::Arg<A1> a1, detail::Arg<A2> a2, detail::Arg<A3> a3) {
  using Task = MainThreadTask3<detail::Stored<A1>, A1, detail::Stored<A2>, A2, detail::Stored<A3>, A3>;
  detail::PostTask(new Task(fn, a1, a2, a3));
}

template <class A1, class A2, class A3, class A4>
void PostToMainThread(void (*fn)(A1, A2, A3, A4), detail::Arg<A1> a1, detail::Arg<A2> a2, detail::Arg<A3> a3,
                      detail::Arg<A4> a4) {
  using Task =
      MainThreadTask4<detail::Stored<A1>, A1, detail::Stored<A2>, A2, detail::Stored<A3>, A3, detail::Stored<A4>, A4>;
  detail::PostTask(new Task(fn, a1, a2, a3, a4));
}
