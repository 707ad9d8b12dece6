// Entry of the micro-benchmarks: a Qt application object exists (the main-thread task
// queue wakes its pump through the event loop), then Google Benchmark runs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("LMXQ_QUIET", "1", 0);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
