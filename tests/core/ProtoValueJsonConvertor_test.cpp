// JSON <-> ProtoValue mapping and the styled text form.
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

}  // namespace

// Fixes how JSON text maps to ProtoValue and back. ParseJson and ToJson both report success as a
// bool and fill an output argument, which the failure tests expect to keep its earlier content.
// Exact output strings pin down indentation, member order and escaping, so a change of writer
// settings shows here. LogCapture is used where a failed parse must also leave one log line.
TEST(ProtoValueJson, MapsJsonKinds) {
  ProtoValue v;
  ASSERT_TRUE(ParseJson(R"({"a": true, "b": [1, 2.5, "x"], "f": false, "n": null, "t": "中文"})", v));
  EXPECT_EQ(v["a"].type(), ProtoValue::TYPE_INTEGER);
  EXPECT_EQ(v["a"].integer(), 1);
  EXPECT_EQ(v["f"].integer(), 0);
  ASSERT_EQ(v["b"].size(), 3u);
  EXPECT_EQ(v["b"][0].integer(), 1);
  EXPECT_EQ(v["b"][1].real(), 2.5);
  EXPECT_EQ(v["b"][2].string(), "x");
  EXPECT_TRUE(v.contains("n"));
  EXPECT_TRUE(v["n"].isNull());
  EXPECT_EQ(v["t"].string(), "中文");
}

TEST(ProtoValueJson, NumbersKeepTheirBitPattern) {
  // Integers are stored as signed 64-bit values, so larger unsigned numbers keep their bits and
  // read as negative. 18446744073709551615 has all bits set and becomes -1; 2^63 becomes
  // INT64_MIN, the same value as its negative spelling.
  struct {
    const char* text;
    ProtoValue expected;
  } cases[] = {
      {"18446744073709551615", ProtoValue(-1)},
      {"9223372036854775808", ProtoValue(INT64_MIN)},
      {"-9223372036854775808", ProtoValue(INT64_MIN)},
      {"42", ProtoValue(42)},
      {"-0.5", ProtoValue(-0.5)},
  };
  for (auto& c : cases) {
    ProtoValue v;
    ASSERT_TRUE(ParseJson(c.text, v)) << c.text;
    EXPECT_EQ(v, c.expected) << c.text;
  }
}

TEST(ProtoValueJson, EmptyContainersBecomeNull) {
  ProtoValue v;
  ASSERT_TRUE(ParseJson(R"({"e": [], "o": {}})", v));
  EXPECT_TRUE(v["e"].isNull());
  EXPECT_TRUE(v["o"].isNull());
  std::string text;
  ASSERT_TRUE(ToJson(v, text));
  EXPECT_EQ(text, "{\n   \"e\" : null,\n   \"o\" : null\n}\n");
  // Unlike the parsed values above, this one still has the array type, yet it is written as null
  // too.
  ProtoValue empty(ProtoValue::TYPE_ARRAY);
  ASSERT_TRUE(ToJson(empty, text));
  EXPECT_EQ(text, "null\n");
}

TEST(ProtoValueJson, StyledOutput) {
  ProtoValue v;
  // Members are added starting with b but written in key order, so a comes first.
  v["b"] = 1;
  v["a"]["inner"] = "x";
  v["list"].append(1);
  v["list"].append(2.5);
  v["list"].append("s");
  v["neg"] = -7;
  v["text"] = "引号\"与\\";
  std::string text;
  ASSERT_TRUE(ToJson(v, text));
  EXPECT_EQ(text,
            "{\n"
            "   \"a\" : {\n"
            "      \"inner\" : \"x\"\n"
            "   },\n"
            "   \"b\" : 1,\n"
            "   \"list\" : [ 1, 2.5, \"s\" ],\n"
            "   \"neg\" : -7,\n"
            // jsoncpp's styled writer escapes text outside ASCII; the JSON is the same
            "   \"text\" : \"\\u5f15\\u53f7\\\"\\u4e0e\\\\\"\n"
            "}\n");
  ProtoValue back;
  ASSERT_TRUE(ParseJson(text, back));
  EXPECT_EQ(back, v);
}

TEST(ProtoValueJson, ByteStringsHaveNoJsonForm) {
  std::string text = "unchanged";
  // A byte string at the top level fails the call and leaves the text alone. Inside a container it
  // is written as null and the call succeeds, so later array elements keep their index.
  EXPECT_FALSE(ToJson(ProtoValue("raw", 3), text));
  EXPECT_EQ(text, "unchanged");
  ProtoValue v;
  v["bytes"] = ProtoValue("raw", 3);
  v["list"].append(ProtoValue("raw", 3));
  v["list"].append(1);
  ASSERT_TRUE(ToJson(v, text));
  EXPECT_EQ(text, "{\n   \"bytes\" : null,\n   \"list\" : [ null, 1 ]\n}\n");
}

TEST(ProtoValueJson, MalformedTextIsLoggedLiterallyAndLeavesOutputAlone) {
  LogCapture capture;
  ProtoValue v(5);
  // The text stops where a value is due, so parsing fails. Its %s%n must reach the log as plain
  // characters.
  EXPECT_FALSE(ParseJson(R"({"a": 1, "%s%n": )", v));
  EXPECT_EQ(v, ProtoValue(5));
  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string line = capture.Lines()[0];
  EXPECT_NE(line.find("[ERRO]"), std::string::npos);
  EXPECT_NE(line.find(R"(解析 AddGameInvite json失败，data:{"a": 1, "%s%n":  error:* Line 1, Column )"),
            std::string::npos)
      << line;
}

TEST(ProtoValueJson, HostileNestingFailsCleanly) {
  LogCapture capture;
  ProtoValue v;
  // A parser recursing once per bracket without a limit could exhaust the stack here.
  EXPECT_FALSE(ParseJson(std::string(100000, '['), v));
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(ProtoValueJson, InvalidUtf8BecomesReplacementCharacters) {
  ProtoValue v;
  // The literal is split because a hex escape swallows every hex digit that follows, including the
  // letter e. 0xFF never occurs in UTF-8, and 0xD5 needs a continuation byte that e is not. Each
  // becomes U+FFFD, while e is kept.
  ASSERT_TRUE(
      ParseJson("{\"k\\u00e9\xff\": \"a\xd5"
                "e\xc3\xa9\"}",
                v));
  ASSERT_TRUE(v.contains("k\xc3\xa9\xef\xbf\xbd"));
  EXPECT_EQ(v["k\xc3\xa9\xef\xbf\xbd"].string(),
            "a\xef\xbf\xbd"
            "e\xc3\xa9");
  ProtoValue raw;
  raw["\xff"] =
      "x\xd5"
      "e";
  std::string text;
  ASSERT_TRUE(ToJson(raw, text));
  EXPECT_EQ(text, "{\n   \"\\ufffd\" : \"x\\ufffde\"\n}\n");
}

TEST(ProtoValueJson, MemberNamesEndAtAZeroCharacter) {
  ProtoValue v;
  ASSERT_TRUE(ParseJson(std::string("{\"ab\\u0000cd\": 1, \"x\": \"s\\u0000t\"}"), v));
  EXPECT_TRUE(v.contains("ab"));
  EXPECT_EQ(v["x"].string(), std::string("s\0t", 3));  // values keep theirs
  std::string text;
  ASSERT_TRUE(ToJson(v, text));
  EXPECT_EQ(text, "{\n   \"ab\" : 1,\n   \"x\" : \"s\\u0000t\"\n}\n");
}
