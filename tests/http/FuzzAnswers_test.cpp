// Every kept input of the answer fuzz target (seeds and answers that once broke the
// transfer) is played to a transfer again here, under the sanitizers of the test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/RawHttpAnswer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The length is passed along with the pointer, so zero bytes inside an input do not cut it short.
RawHttpAnswer::Outcome Play(RawHttpAnswer& answer, const std::string& bytes) {
  return answer.Play(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzAnswers, KeptInputsLeaveTheTransferSound) {
  RawHttpAnswer answer;
  ASSERT_TRUE(answer.Ready());
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LMXQ_FIXTURES_DIR) / "fuzz" / "httpheader")) {
    const RawHttpAnswer::Outcome outcome = Play(answer, testsupport::ReadFile(entry.path().string()));
    // Fault gives an empty text for an acceptable outcome; otherwise its text and the file name
    // appear in the failure.
    EXPECT_EQ(RawHttpAnswer::Fault(outcome), "") << entry.path().filename();
    ++seen;
  }
  // Without this floor an empty fixture directory would pass, because the loop would have checked
  // nothing.
  EXPECT_GE(seen, 7);
}

// A 200 answer to a range request carries the file from its start, so its bytes must not be stored
// at the range's place. After an interim answer the final status decides.
TEST(FuzzAnswers, RangeAnswersAreWrittenOnlyWhenPartial) {
  RawHttpAnswer answer;
  ASSERT_TRUE(answer.Ready());
  struct Case {
    const char* name;
    std::string bytes;
    long status;
    uint64_t written;
  };
  // The first byte is not part of the answer: \x01 plays it to a range request, \x00 to a plain
  // one. The plain case needs its length spelled out because the leading zero would end the C
  // string: 1 + 17 + 19 + 2 + 5 = 44 bytes for the mark, status line, length header, blank line
  // and body.
  const Case cases[] = {
      {"partial", std::string("\x01HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nabcde"), 206, 5},
      {"whole file", std::string("\x01HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde"), 200, 0},
      {"interim then whole file",
       std::string("\x01HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde"), 200, 0},
      {"interim then partial",
       std::string("\x01HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 206 Partial Content\r\n"
                   "Content-Length: 5\r\n\r\nabcde"),
       206, 5},
      {"no range asked", std::string("\x00HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 44), 200, 5},
      {"error status", std::string("\x01HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 5\r\n\r\nabcde"), 416, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawHttpAnswer::Outcome outcome = Play(answer, c.bytes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.written, c.written);
  }
}

}  // namespace
