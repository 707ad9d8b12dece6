// Memory streams: read rules of the input stream, growth of the output buffer.
#include <gtest/gtest.h>

#include <string>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/OBufferStream.h"

// Checks two memory streams against short fixed texts. The input stream moves its cursor only when
// the whole request fits, and it is built either over its own copy or over the caller's bytes. The
// output stream is appended to and watched through its length, capacity and text. Each test builds
// its own streams, so none depends on another.
TEST(IBufferStream, ReadsAllOrNothing) {
  std::string data = "abcdef";
  IBufferStream in(data.data(), 6, false);
  EXPECT_EQ(in.GetSize(), 6u);
  char buffer[8] = {};
  EXPECT_EQ(in.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(in.Read(buffer, 3), -1);  // only two remain: nothing is read
  EXPECT_EQ(in.Position(), 4u);
  EXPECT_EQ(in.Read(buffer, 2), 2);
  EXPECT_EQ(in.Read(buffer, 1), 0);  // at the end
  in.Close();
  EXPECT_EQ(in.GetSize(), 0u);
  EXPECT_EQ(in.Read(buffer, 1), 0);
}

TEST(IBufferStream, CopyOwnsItsBytes) {
  std::string data = "xyz";
  IBufferStream in(data.data(), 3, true);
  // The source changes after construction, so reading xyz back shows that the stream holds its own
  // bytes.
  data.assign("___");
  char buffer[3];
  ASSERT_EQ(in.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  IBufferStream borrowed(data.data(), 3, false);
  ASSERT_EQ(borrowed.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "___");
}

TEST(OBufferStream, GrowsByDoubling) {
  OBufferStream out;
  EXPECT_EQ(out.Capacity(), 65535u);
  // 65535 * 16 is 1048560, 16 bytes short of 1 MiB, so a fifth doubling is needed.
  std::string big(1 << 20, 'm');
  ASSERT_EQ(out.Write(big.data(), big.size()), 1 << 20);
  // 65535 doubled until 1 MiB + 10 fits.
  EXPECT_EQ(out.Capacity(), 65535u * 32);
  EXPECT_EQ(out.Length(), 1u << 20);
  EXPECT_EQ(out.ToString(), big);
  ASSERT_EQ(out.Write("!", 1), 1);
  EXPECT_EQ(out.ToString().back(), '!');
  EXPECT_EQ(out.GetErrorType(), 0);
}

TEST(OBufferStream, CloseAndResetDiscardAndRestartLarger) {
  for (bool reset : {false, true}) {
    OBufferStream out;
    out.Write("abc", 3);
    if (reset) {
      out.Reset();
    } else {
      out.Close();
    }
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_EQ(out.Capacity(), 0u);
    // With capacity 0 the next write has to allocate again, even for two bytes.
    ASSERT_EQ(out.Write("de", 2), 2);
    EXPECT_EQ(out.Capacity(), 524288u);
    EXPECT_EQ(out.ToString(), "de");
  }
}
