// Fuzz target: a server's answer as the transfer sees it (status lines, header lines,
// body; see RawHttpAnswer.h for the input's layout). Whatever the server sends: no crash,
// no body byte written for an error status, none for a range request answered with the
// whole file (200), and a header map of text values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "tests/fuzz/RawHttpAnswer.h"

namespace {
RawHttpAnswer* g_answer = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("LMXQ_QUIET", "1", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_answer = new RawHttpAnswer();
  if (!g_answer->Ready()) std::abort();
  std::atexit([] { delete g_answer; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const RawHttpAnswer::Outcome outcome = g_answer->Play(data, size);
  if (std::getenv("LMXQ_FUZZ_VERBOSE")) {
    std::fprintf(stderr, "curl %d, status %ld, %llu body bytes written\n", outcome.curl, outcome.status,
                 static_cast<unsigned long long>(outcome.written));
  }
  const std::string fault = RawHttpAnswer::Fault(outcome);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  std::string json;
  ToJson(outcome.headers, json);
  return 0;
}
