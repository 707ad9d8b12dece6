// The body write path: the positioned writes a range request's data takes into the
// data file, by receive-chunk size (the libcurl receive buffer decides the chunk).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "downloader/peer/LMDownloadFileIO.h"

namespace {

// The file spans 64 blocks of 1310720 bytes, 80 MiB in all, and TempFile() and the offset
// arithmetic in BM_WriteBlocks both rely on that figure.
constexpr uint64_t kBlock = 1310720;
constexpr uint64_t kFileBytes = 64 * kBlock;

// mkstemp() replaces the trailing XXXXXX in the string's own buffer, so `path` afterwards holds
// the created name. ftruncate() then stretches the file to its full length.
std::string TempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/lmxq_bench_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd >= 0) {
    if (ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) path.clear();
    close(fd);
  }
  return path;
}

void BM_WriteBlocks(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const std::string path = TempFile();
  if (path.empty()) {
    state.SkipWithError("no temp file");
    return;
  }
  std::vector<char> data(chunk, 'x');
  uint64_t block = 0;
  // An iteration covers one whole block, with the open and close inside the measured time. A 16
  // KiB chunk takes 80 writes and a 256 KiB chunk takes 5.
  for (auto _ : state) {
    CLMDownloadFileIO writer;
    // Offsets wrap after 64 blocks: iteration 64 starts at byte 0 again, keeping every range
    // inside the file.
    const uint64_t first = (block++ % 64) * kBlock;
    if (!writer.Open(path, first, first + kBlock - 1)) {
      state.SkipWithError("open failed");
      break;
    }
    for (uint64_t left = kBlock; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
      if (writer.Write(data.data(), n) < 0) {
        state.SkipWithError("write failed");
        break;
      }
      left -= n;
    }
    writer.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlock));
  unlink(path.c_str());
}
BENCHMARK(BM_WriteBlocks)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
