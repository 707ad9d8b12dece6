// The block list reader: the layout lmxq-publish writes is read with every block's
// place and digest; anything else (another version, block size or hash, a count that
// does not fit the size, a cut or padded list, digests that are not lower-case hex) is
// refused whole.
#include "downloader/BlockList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace {

using testsupport::Sha256Of;
using testsupport::TempDir;

// Written out as a number, like the block-size line in Header, so the two must be changed
// together.
constexpr uint64_t kBlock = 1310720;

std::string Header(uint64_t size, uint64_t count) {
  return "lmxq-blocks 1\nhash sha256\nblock-size 1310720\nsize " + std::to_string(size) + "\ncount " +
         std::to_string(count) + "\n";
}

// Lines of distinct digests, one per block.
std::string DigestLines(uint64_t count) {
  std::string lines;
  // The digests are of short made-up texts, not of file data: the reader sees only the list, so
  // any distinct digests will do. Each line is 64 hex digits and a line feed.
  for (uint64_t i = 0; i < count; ++i) lines += Sha256Of("block " + std::to_string(i)) + "\n";
  return lines;
}

TEST(BlockListTest, ReadsEveryBlocksPlaceAndDigest) {
  const struct {
    const char* name;
    uint64_t size;
    uint64_t count;
    // The length of the final block: 5 for two blocks and five bytes, but a full block when the
    // size divides evenly, as no empty block is added behind it.
    uint64_t lastLength;
  } cases[] = {
      {"two blocks and a short one", 2 * kBlock + 5, 3, 5},
      {"exactly two blocks", 2 * kBlock, 2, kBlock},
      {"one byte", 1, 1, 1},
      {"empty file", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBlockList list;
    std::string error;
    ASSERT_TRUE(list.Parse(Header(c.size, c.count) + DigestLines(c.count), error)) << error;
    EXPECT_EQ(list.FileSize(), c.size);
    EXPECT_EQ(list.BlockCount(), c.count);
    EXPECT_EQ(list.BlockSize(), kBlock);
    // A list for an empty file parses well and is still Empty, so Empty alone does not tell a
    // refused list from this one.
    EXPECT_EQ(list.Empty(), c.count == 0);
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(list.BlockOffset(i), i * kBlock);
      EXPECT_EQ(list.BlockLength(i), i + 1 == c.count ? c.lastLength : kBlock);
      EXPECT_EQ(CBlockList::ToHex(list.Expected(i)), Sha256Of("block " + std::to_string(i)));
      EXPECT_TRUE(list.Matches(i, list.Expected(i)));
      // Asks for the last byte of the block, where being off by one would show: byte 1310719 is
      // still in block 0, byte 1310720 is in block 1.
      EXPECT_EQ(list.BlockOf(list.BlockOffset(i) + list.BlockLength(i) - 1), i);
    }
    if (c.count > 1) {
      EXPECT_FALSE(list.Matches(0, list.Expected(1)));
    }
    // The index just past the last block must give false and not reach beyond the digests; for the
    // empty file that is already index 0.
    EXPECT_FALSE(list.Matches(static_cast<uint32_t>(c.count), CBlockList::Digest{}));
  }
}

TEST(BlockListTest, RefusesAnythingButTheExactLayout) {
  const std::string good = Header(2 * kBlock + 5, 3) + DigestLines(3);
  std::string upper = good;
  upper[upper.size() - 2] = 'A';
  std::string notHex = good;
  notHex[notHex.size() - 2] = 'g';
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // Each case spoils one thing in an otherwise good list. Four full blocks with a count of 3 fail
  // on the count. In the size cases the search for "size 0" passes over the block-size line, where
  // a 1 follows, and finds the size line.
  const struct {
    const char* name;
    std::string text;
    // A part of the expected message, which shows that the text was refused for the intended
    // reason and not for some other fault.
    const char* says;
  } cases[] = {
      {"not a block list", "[Install]\nSize=1\n", "not a block list"},
      {"empty text", "", "not a block list"},
      {"a later version", "lmxq-blocks 2\n" + good.substr(good.find('\n') + 1), "version 2"},
      {"another hash", "lmxq-blocks 1\nhash md5\n" + good.substr(good.find("block-size")), "sha256"},
      {"another block size", "lmxq-blocks 1\nhash sha256\nblock-size 262144\nsize 5\ncount 1\n" + DigestLines(1),
       "block size"},
      {"a list for a different size", Header(4 * kBlock, 3) + DigestLines(3), "count"},
      {"a size with a leading zero", Header(0, 0).replace(Header(0, 0).find("size 0"), 6, "size 01"), "size"},
      {"a size no number holds", Header(0, 0).replace(Header(0, 0).find("size 0"), 6, "size 99999999999999999999"),
       "size"},
      {"cut after a digest line", Header(2 * kBlock + 5, 3) + DigestLines(2), "exactly 3"},
      {"cut inside a digest line", good.substr(0, good.size() - 10), "exactly 3"},
      {"no line feed after the last digest", good.substr(0, good.size() - 1), "exactly 3"},
      {"a line more", good + DigestLines(1), "exactly 3"},
      {"upper-case hex", upper, "line 8"},
      {"not hex", notHex, "line 8"},
      {"CR LF line ends", crlf, "end with CR LF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBlockList list;
    std::string error;
    // A good list read first: a refused one leaves nothing of it behind.
    ASSERT_TRUE(list.Parse(good, error)) << error;
    EXPECT_FALSE(list.Parse(c.text, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.FileSize(), 0u);
  }
}

TEST(BlockListTest, LoadReadsARegularFileAndNothingElse) {
  TempDir dir{"blocklist"};
  // One byte more than a block makes two blocks, the second a single byte long.
  const std::string text = Header(kBlock + 1, 2) + DigestLines(2);
  const std::string path = dir.Write("pkg.exe.blocks", text);
  CBlockList list;
  std::string error;
  ASSERT_TRUE(list.Load(path, error)) << error;
  EXPECT_EQ(list.BlockCount(), 2u);

  const std::string link = dir.File("link.blocks");
  // Points to the good list, so only its being a link can make Load refuse it.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  const std::string huge = dir.File("huge.blocks");
  testsupport::WriteFile(huge, text);
  // Stretches a good list to one byte over the limit. The added bytes are zeros that need not be
  // written out, so the test stays quick.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(CBlockList::kMaxFileBytes + 1)), 0);
  const struct {
    const char* name;
    std::string path;
    // The messages tell the stages apart: a link or a missing file fails at opening, while a
    // directory gets past that and fails at reading.
    const char* says;
  } refused[] = {
      {"a link", link, "cannot open"},
      {"a missing file", dir.File("missing.blocks"), "cannot open"},
      {"a directory", dir.Path(), "cannot read"},
      {"a file larger than any list", huge, "too large"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Loads the good list again before each case, so that Empty below proves the refused Load
    // cleared it.
    ASSERT_TRUE(list.Load(path, error)) << error;
    EXPECT_FALSE(list.Load(c.path, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(list.Empty());
  }
}

}  // namespace
