// Every kept input of the resume-record fuzz target (records of real downloads, mutated
// ones, inputs that once broke the reader) is handed to a task again here, under the
// sanitizers of the test build, with its documented outcome from the folder's
// expected.txt ("<file> loaded|rejected").
#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/ResumeRecordReplay.h"
#include "tests/support/KeptFuzzInputs.h"

namespace {

TEST(FuzzRecords, KeptInputsLoadAsDocumented) {
  ResumeRecordReplay replay;
  ASSERT_TRUE(replay.Ready());
  testsupport::ForEachKeptFuzzInput(
      "resumerecord", [&](const std::string& name, const std::string& bytes, const std::string& expected) {
        const ResumeRecordReplay::Outcome outcome =
            replay.Play(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(outcome.fault, "") << name;
        EXPECT_EQ(outcome.loaded ? "loaded" : "rejected", expected) << name;
      });
}

}  // namespace
