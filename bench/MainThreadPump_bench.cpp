// The main-thread task pump: what a worker pays to hand a completion to the main thread
// and what the main thread pays to run it (the engine posts one per header, progress
// report and finished transfer).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/thread/MainThreadTasks.h"

namespace {

int g_sum = 0;
void Count(int a, int b) { g_sum += a + b; }

void BM_PostAndRun(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  InitMainThreadTasks();
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostToMainThread(&Count, i, 1);
    ProcessMainThreadTasks();
    // The wake-up events the posts queued: delivered, they find the queue empty.
    QCoreApplication::processEvents();
  }
  ShutdownMainThreadTasks();
  benchmark::DoNotOptimize(g_sum);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRun)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
