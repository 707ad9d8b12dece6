// Every kept input of the resume-record fuzz target (records of real downloads, mutated
// ones, inputs that once broke the reader) is handed to a task again here, under the
// sanitizers of the test build, with its documented outcome from the folder's
// expected.txt ("<file> loaded|rejected").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/fuzz/ResumeRecordReplay.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzRecords, KeptInputsLoadAsDocumented) {
  const fs::path dir = fs::path(LMXQ_FIXTURES_DIR) / "fuzz" / "resumerecord";
  std::map<std::string, std::string> expected;
  std::istringstream lines(ReadAll(dir / "expected.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, outcome;
    fields >> name >> outcome;
    expected[name] = outcome;
  }
  ASSERT_FALSE(expected.empty());
  ResumeRecordReplay replay;
  ASSERT_TRUE(replay.Ready());
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "expected.txt") continue;
    ASSERT_TRUE(expected.count(name)) << name << " has no line in expected.txt";
    const std::string bytes = ReadAll(entry.path());
    const ResumeRecordReplay::Outcome outcome =
        replay.Play(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(outcome.fault, "") << name;
    EXPECT_EQ(outcome.loaded ? "loaded" : "rejected", expected[name]) << name;
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(expected.size())) << "expected.txt lists files that are missing";
}

}  // namespace
