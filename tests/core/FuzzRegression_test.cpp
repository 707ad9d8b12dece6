// Every kept fuzzing input (seeds and inputs that once broke the decoders) is decoded
// again here, under the sanitizers of the normal test build, with its documented outcome
// from the folder's expected.txt ("<file> ok|truncated|malformed").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> Expected(const fs::path& dir) {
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
  return expected;
}

template <typename Check>
void ForEachInput(const char* folder, Check check) {
  fs::path dir = fs::path(LMXQ_FIXTURES_DIR) / "fuzz" / folder;
  auto expected = Expected(dir);
  ASSERT_FALSE(expected.empty()) << dir;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name == "expected.txt") continue;
    ASSERT_TRUE(expected.count(name)) << name << " has no line in expected.txt";
    check(name, ReadAll(entry.path()), expected[name]);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(expected.size())) << "expected.txt lists files that are missing";
}

}  // namespace

TEST(FuzzRegression, ProtoValueInputsDecodeAsDocumented) {
  ForEachInput("protovalue", [](const std::string& name, const std::string& bytes, const std::string& outcome) {
    ProtoValue value;
    bool truncated = false;
    bool decoded = ProtoValueFromBytes(bytes, value, &truncated);
    std::string actual = !decoded ? "malformed" : truncated ? "truncated" : "ok";
    EXPECT_EQ(actual, outcome) << name;
    if (!decoded) return;
    std::string encoded;
    ASSERT_TRUE(ProtoValueToBytes(value, encoded)) << name;
    ProtoValue again;
    ASSERT_TRUE(ProtoValueFromBytes(encoded, again)) << name;
    EXPECT_EQ(again, value) << name;
  });
}

TEST(FuzzRegression, JsonInputsParseAsDocumented) {
  ForEachInput("json", [](const std::string& name, const std::string& text, const std::string& outcome) {
    ProtoValue value;
    bool parsed = ParseJson(text, value);
    EXPECT_EQ(parsed ? "ok" : "malformed", outcome) << name;
    if (!parsed) return;
    std::string rendered;
    ASSERT_TRUE(ToJson(value, rendered)) << name;
    ProtoValue back;
    ASSERT_TRUE(ParseJson(rendered, back)) << name;
    std::string again;
    ASSERT_TRUE(ToJson(back, again));
    EXPECT_EQ(again, rendered) << name;
  });
}
