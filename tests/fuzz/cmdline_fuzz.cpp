// Fuzz target: the command-line option parser over arbitrary argument vectors (the input
// split at zero bytes). No vector may crash it, and its results must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLineOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += char(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const CommandLineOptions options(int(argv.size()), argv.data());

  if (options.errorCode() < 0 || options.errorCode() > 3) std::abort();
  if (options.errorText().size() > 127 && options.errorCode() == 2) std::abort();
  for (const CommandLineOptions::Entry& entry : options.entries()) {
    if (entry.occurrences.empty()) std::abort();
    std::string first;
    const bool has = options.FirstValue(entry.id, first);
    if (has != !entry.occurrences.front().empty()) std::abort();
    if (entry.id == 'h' && !entry.occurrences.front().empty()) std::abort();  // hide takes no value
    if ((entry.id == 'i' || entry.id == 'r') && entry.occurrences.front().size() != 1) std::abort();
  }
  return 0;
}
