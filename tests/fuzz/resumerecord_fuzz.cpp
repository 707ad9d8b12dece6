// Fuzz target: a task's resume record as read back from disk (see ResumeRecordReplay.h
// for the input's layout). Whatever the record holds, a record the task accepts may only
// name bytes of the file, a rejected one leaves nothing behind, and nothing may crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/ResumeRecordReplay.h"

namespace {
ResumeRecordReplay* g_replay = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LMXQ_QUIET", "1", 1);
  g_replay = new ResumeRecordReplay();
  if (!g_replay->Ready()) std::abort();
  std::atexit([] { delete g_replay; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ResumeRecordReplay::Outcome outcome = g_replay->Play(data, size);
  if (std::getenv("LMXQ_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", outcome.loaded ? "loaded" : "rejected");
  if (!outcome.fault.empty()) {
    std::fprintf(stderr, "%s\n", outcome.fault.c_str());
    std::abort();
  }
  return 0;
}
