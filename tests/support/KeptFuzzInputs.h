// The kept inputs of a fuzz target (tests/fixtures/fuzz/<target>/), each with the outcome
// its folder's expected.txt documents ("<file> <outcome>" lines, "#" comments), for the
// tests that replay them under the sanitizers of the normal build.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

inline std::map<std::string, std::string> ExpectedFuzzOutcomes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> expected;
  std::istringstream lines(ReadFile((dir / "expected.txt").string()));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, outcome;
    fields >> name >> outcome;
    expected[name] = outcome;
  }
  return expected;
}

// Calls check(name, bytes, expectedOutcome) for every kept input of `target`; every
// file must have its line and every line its file.
template <typename Check>
void ForEachKeptFuzzInput(const char* target, Check check) {
  const std::filesystem::path dir = std::filesystem::path(LMXQ_FIXTURES_DIR) / "fuzz" / target;
  auto expected = ExpectedFuzzOutcomes(dir);
  ASSERT_FALSE(expected.empty()) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "expected.txt") continue;
    ASSERT_TRUE(expected.count(name)) << name << " has no line in expected.txt";
    check(name, ReadFile(entry.path().string()), expected[name]);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(expected.size())) << "expected.txt lists files that are missing";
}

}  // namespace testsupport
