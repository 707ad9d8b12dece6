// Every kept fuzzing input (seeds and inputs that once broke the decoders) is decoded
// again here, under the sanitizers of the normal test build, with its documented outcome
// from the folder's expected.txt ("<file> ok|truncated|malformed").
#include <gtest/gtest.h>

#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "tests/support/KeptFuzzInputs.h"

// Replays stored inputs through the binary and JSON decoders and compares each result with its
// recorded outcome. ForEachKeptFuzzInput passes name, content and outcome to a lambda, which
// decodes into fresh values. Inputs that decode go on to a round trip through the matching
// encoder. A return or a failed ASSERT inside the lambda leaves only that call.
TEST(FuzzRegression, ProtoValueInputsDecodeAsDocumented) {
  testsupport::ForEachKeptFuzzInput("protovalue",
                                    [](const std::string& name, const std::string& bytes, const std::string& outcome) {
                                      ProtoValue value;
                                      bool truncated = false;
                                      bool decoded = ProtoValueFromBytes(bytes, value, &truncated);
                                      // Failure is checked first, since a truncated input still
                                      // counts as decoded. Such an input therefore takes part in
                                      // the round trip below with whatever was read.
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
  testsupport::ForEachKeptFuzzInput("json",
                                    [](const std::string& name, const std::string& text, const std::string& outcome) {
                                      ProtoValue value;
                                      bool parsed = ParseJson(text, value);
                                      EXPECT_EQ(parsed ? "ok" : "malformed", outcome) << name;
                                      if (!parsed) return;
                                      // The round trip compares rendered texts rather than values:
                                      // parsing the first rendering and rendering it again must
                                      // reproduce it exactly.
                                      std::string rendered;
                                      ASSERT_TRUE(ToJson(value, rendered)) << name;
                                      ProtoValue back;
                                      ASSERT_TRUE(ParseJson(rendered, back)) << name;
                                      std::string again;
                                      ASSERT_TRUE(ToJson(back, again));
                                      EXPECT_EQ(again, rendered) << name;
                                    });
}
