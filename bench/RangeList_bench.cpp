// Gap-list and block-plan costs: what the main thread pays per completed block and per
// engine tick, for a fresh download and for a resumed one with a fragmented gap list.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "downloader/BlockPlan.h"
#include "downloader/RangeList.h"

namespace {

constexpr uint64_t kFileSize = uint64_t{1} << 30;

// A gap list of `count` gaps spread over the file, as a resume record of a download
// interrupted many times leaves it.
RangeList FragmentedGaps(int count) {
  RangeList gaps;
  const uint64_t stride = kFileSize / static_cast<uint64_t>(count);
  for (int i = 0; i < count; ++i) {
    const uint64_t first = static_cast<uint64_t>(i) * stride;
    AddRange(gaps, first, first + stride / 2);
  }
  return gaps;
}

BlockList InFlight(const RangeList& gaps, int sources) {
  BlockList blocks;
  for (int i = 0; i < sources; ++i) {
    auto block = std::make_unique<BlockRecord>();
    if (!SelectEmptyBlock(gaps, blocks, kHttpBlockSize, *block)) break;
    block->done = static_cast<uint32_t>(block->Length() / 2);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// One block's life on the main thread: select it, complete it, take it off the gaps.
void BM_BlockCycle(benchmark::State& state) {
  const int gapCount = static_cast<int>(state.range(0));
  const RangeList start = gapCount == 1 ? RangeList{{0, kFileSize - 1}} : FragmentedGaps(gapCount);
  RangeList gaps = start;
  BlockList blocks = InFlight(gaps, 2);
  for (auto _ : state) {
    BlockRecord block;
    if (!SelectEmptyBlock(gaps, blocks, kHttpBlockSize, block)) {
      state.PauseTiming();
      gaps = start;
      blocks = InFlight(gaps, 2);
      state.ResumeTiming();
      continue;
    }
    SubtractRange(gaps, block.first, block.last);
    benchmark::DoNotOptimize(NoGapUpTo(gaps, kFileSize - 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockCycle)->Arg(1)->Arg(64)->Arg(1024);

// The per-tick progress figure and the record's gap list.
void BM_CompletedSize(benchmark::State& state) {
  const RangeList gaps = FragmentedGaps(static_cast<int>(state.range(0)));
  const BlockList blocks = InFlight(gaps, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CompletedSize(gaps, blocks, kFileSize));
    benchmark::DoNotOptimize(RemainingGaps(gaps, blocks));
  }
}
BENCHMARK(BM_CompletedSize)->Arg(1)->Arg(64)->Arg(1024);

// Blocks completing out of order (three sources) punch holes that must merge back.
void BM_SubtractRandomBlocks(benchmark::State& state) {
  const uint64_t blocksInFile = kFileSize / kHttpBlockSize;
  std::vector<uint64_t> order(blocksInFile);
  for (uint64_t i = 0; i < blocksInFile; ++i) order[i] = i;
  std::mt19937_64 random(42);
  std::shuffle(order.begin(), order.end(), random);
  for (auto _ : state) {
    RangeList gaps{{0, kFileSize - 1}};
    for (uint64_t i : order) SubtractRange(gaps, i * kHttpBlockSize, (i + 1) * kHttpBlockSize - 1);
    benchmark::DoNotOptimize(gaps);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocksInFile));
}
BENCHMARK(BM_SubtractRandomBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
