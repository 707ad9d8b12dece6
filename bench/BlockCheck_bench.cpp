// The block check: what reading a block back from the data file and hashing it with
// SHA-256 on the checker's thread costs, verdict to the main thread included. Bytes per
// second is the most a download with a block list can land before the checks fall
// behind.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "downloader/BlockChecker.h"
#include "downloader/BlockPlan.h"

namespace {

constexpr uint32_t kBlocks = 64;  // 80 MiB, read from the page cache after the first pass

void BM_CheckBlocks(benchmark::State& state) {
  char dir[] = "/tmp/lmxq-bench-blocks-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = std::string(dir) + "/data";
  std::string block(kHttpBlockSize, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  std::string listText = "lmxq-blocks 1\nhash sha256\nblock-size 1310720\nsize " +
                         std::to_string(kBlocks * kHttpBlockSize) + "\ncount " + std::to_string(kBlocks) + "\n";
  const std::string digest = CBlockList::Sha256Hex(block);
  {
    std::ofstream out(path, std::ios::binary);
    for (uint32_t i = 0; i < kBlocks; ++i) {
      out << block;
      listText += digest + "\n";
    }
  }
  auto list = std::make_shared<CBlockList>();
  std::string error;
  if (!list->Parse(listText, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  InitMainThreadTasks();
  size_t verdicts = 0;
  bool allMatched = true;
  CBlockChecker checker;
  checker.Start(path, list, [&](const BlockVerdict& v) {
    ++verdicts;
    allMatched = allMatched && v.matches;
  });
  for (auto _ : state) {
    verdicts = 0;
    for (uint32_t i = 0; i < kBlocks; ++i) checker.Check(i);
    platform::RunMessageLoopUntil([&] { return verdicts == kBlocks; }, 60000);
  }
  checker.Stop();
  ShutdownMainThreadTasks();
  if (!allMatched) state.SkipWithError("a block did not match");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * kHttpBlockSize);
  std::remove(path.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_CheckBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
