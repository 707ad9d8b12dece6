// The MD5 digest: RFC 1321 vectors, streams, and the messages on misuse.
#include "commonlib/util/MD5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/TempDir.h"

namespace {

// Captures what the digest writes to standard output.
class StdoutCapture {
 public:
  // buffer_ is declared before old_, so it is already constructed when this initializer hands its
  // buffer to std::cout. Swapping the two fields would break that.
  StdoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  // Puts the old buffer back before buffer_ is destroyed; otherwise std::cout would go on writing
  // into a dead object in later tests.
  ~StdoutCapture() { std::cout.rdbuf(old_); }
  std::string Text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

TEST(MD5Test, Rfc1321Vectors) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) {
    // The constructor that takes data also finalizes, so the digest can be read without a call to
    // finalize().
    MD5 md5(text.data(), text.size());
    EXPECT_EQ(md5.hex_digest(), digest) << text;
    // 32 hex digits and the terminating null.
    char wide[33];
    md5.hex_digest_wide(wide);
    EXPECT_STREQ(wide, digest);
  }
  // Fed in pieces, the result is the same.
  MD5 pieces;
  // The cuts of 4, 6 and 4 bytes fall inside words and add up to the 14 bytes of "message digest",
  // so the digest must equal that vector above.
  pieces.update("mess", 4);
  pieces.update("age di", 6);
  pieces.update("gest", 4);
  pieces.finalize();
  EXPECT_EQ(pieces.hex_digest(), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5Test, OfStreamAndFile) {
  const testsupport::TempDir tmp("md5");
  const std::string& dir = tmp.Path();
  std::string data;
  // 7 shares no factor with 256, so every byte value turns up, zeros and line ends included. 5000
  // bytes are four full 1024-byte reads and a last one of 904.
  for (int i = 0; i < 5000; ++i) data += char(i * 7);  // spans several 1024-byte reads
  const std::string pkg = dir + "/pkg";
  // The temporary stream closes at the end of this statement, so the whole content is in the file
  // before fopen reads it.
  std::ofstream(pkg, std::ios::binary) << data;
  const std::string expected = MD5(data.data(), data.size()).hex_digest();
  FILE* stream = std::fopen(pkg.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  MD5 fromStream(stream);  // closes the stream
  EXPECT_EQ(fromStream.hex_digest(), expected);
  std::string hex;
  EXPECT_TRUE(MD5::OfFile(pkg, hex));
  EXPECT_EQ(hex, expected);
  EXPECT_FALSE(MD5::OfFile(dir + "/missing", hex));
}

TEST(MD5Test, MisuseIsReportedAndIgnored) {
  StdoutCapture capture;
  MD5 open;
  EXPECT_EQ(open.hex_digest(), "");
  // A marker text: the early call must leave the caller's buffer as it was.
  char wide[33] = "untouched";
  open.hex_digest_wide(wide);
  EXPECT_STREQ(wide, "untouched");
  open.update("abc", 3);
  open.finalize();
  // The late update must not reach the digest: the value expected below is that of "abc" alone.
  open.update("more", 4);
  open.finalize();
  EXPECT_EQ(open.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  // The hex_digest line is expected once although two digests were asked for too early:
  // hex_digest_wide refuses without printing.
  EXPECT_EQ(capture.Text(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
}

}  // namespace
