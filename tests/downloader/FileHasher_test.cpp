// The MD5 of a file hashed while it is being written: never past what the owner has
// declared final, the right digest at the end, "" for a file shorter than announced,
// and a stop that does not wait for the rest of the file.
#include "downloader/FileHasher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "commonlib/util/MD5.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

std::string Md5Text(const std::string& bytes) {
  MD5 digest(bytes.data(), bytes.size());
  return digest.hex_digest();
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

using testsupport::WaitUntil;

TEST(FileHasherTest, HashesOnlyWhatIsFinalAndGivesTheDigestOfTheWholeFile) {
  testsupport::TempDir dir{"hasher"};
  const std::string content = Pattern(5 * 1024 * 1024 + 17);
  // The file is there at its full size, but only the prefix holds final bytes.
  std::string partial(content.size(), '\0');
  partial.replace(0, 3 * 1024 * 1024, content, 0, 3 * 1024 * 1024);
  const std::string path = dir.Write("data", partial);

  std::atomic<int> finished{0};
  CFileHasher hasher;
  ASSERT_TRUE(hasher.Start(path, [&finished] { ++finished; }));
  hasher.Advance(2 * 1024 * 1024);
  ASSERT_TRUE(WaitUntil([&] { return hasher.Hashed() == 2 * 1024 * 1024; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hasher.Hashed(), 2u * 1024 * 1024) << "hashed past the final prefix";
  hasher.Advance(1024);  // never backwards
  EXPECT_FALSE(hasher.IsFinished());

  // The rest lands; the owner declares the file complete.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(3 * 1024 * 1024);
  out.write(content.data() + 3 * 1024 * 1024, static_cast<std::streamsize>(content.size() - 3 * 1024 * 1024));
  out.close();
  hasher.Complete(content.size());
  EXPECT_EQ(hasher.Wait(), Md5Text(content));
  EXPECT_TRUE(hasher.IsFinished());
  ASSERT_TRUE(WaitUntil([&] { return finished == 1; }));
  hasher.Stop();
  EXPECT_EQ(finished, 1);
}

TEST(FileHasherTest, FileShorterThanAnnouncedGivesNoDigest) {
  testsupport::TempDir dir{"hasher"};
  const std::string path = dir.Write("short", Pattern(1000));
  CFileHasher hasher;
  ASSERT_TRUE(hasher.Start(path));
  hasher.Complete(2000);
  EXPECT_EQ(hasher.Wait(), "");
  EXPECT_TRUE(hasher.IsFinished());
}

TEST(FileHasherTest, LinksAndMissingFilesAreNotOpened) {
  testsupport::TempDir dir{"hasher"};
  const std::string path = dir.Write("real", Pattern(10));
  ASSERT_EQ(::symlink(path.c_str(), dir.File("link").c_str()), 0);
  CFileHasher hasher;
  EXPECT_FALSE(hasher.Start(dir.File("link")));
  EXPECT_FALSE(hasher.Start(dir.File("missing")));
  EXPECT_FALSE(hasher.IsRunning());
  EXPECT_EQ(hasher.Wait(), "");
}

TEST(FileHasherTest, StopEndsAWaitingThreadWithoutADigest) {
  testsupport::TempDir dir{"hasher"};
  const std::string path = dir.Write("data", Pattern(4 * 1024 * 1024));
  int finished = 0;
  CFileHasher hasher;
  ASSERT_TRUE(hasher.Start(path, [&finished] { ++finished; }));
  hasher.Advance(4096);
  hasher.Stop();  // waiting for more
  EXPECT_FALSE(hasher.IsRunning());
  EXPECT_EQ(finished, 0);
}

// The thread is held after its second chunk until the stop has been asked for: not one
// more chunk may be read after that, however much of the file is left.
TEST(FileHasherTest, StopEndsABusyThreadWithinOneChunk) {
  testsupport::TempDir dir{"hasher"};
  const std::string path = dir.Write("data", Pattern(16 * 1024 * 1024));
  int finished = 0;
  std::atomic<int> chunks{0};
  std::atomic<bool> held{false};
  CFileHasher hasher;
  hasher.SetChunkObserver([&](uint64_t) {
    if (++chunks != 2) return;
    held = true;
    WaitUntil([&] { return hasher.StopRequested(); });
  });
  ASSERT_TRUE(hasher.Start(path, [&finished] { ++finished; }));
  hasher.Complete(16 * 1024 * 1024);
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  hasher.Stop();
  EXPECT_FALSE(hasher.IsRunning());
  EXPECT_EQ(chunks, 2) << "chunks were hashed after the stop";
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(hasher.Wait(), "");
}

}  // namespace
