// The file wrapper over POSIX descriptors: flags, positions, errno codes, pre-sizing,
// positioned I/O and the never-throwing destructor.
#include "commonlib/core/FileEx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/core/ProtoValueException.h"
#include "commonlib/log/TraceLogger.h"
#include "support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Exercises the file wrapper against real files in a temporary directory, plus one device file.
// The fixture is built anew for each test, and its text helpers use standard streams, so content
// is seeded and checked without the wrapper. CatchFileEx turns a thrown exception into a value to
// compare, while LogCapture collects what the destructor and Trace write to the log. Some tests
// change state behind the wrapper, by closing its descriptor or lowering a process limit, so the
// order of their steps matters.
class FileExTest : public testing::Test {
 protected:
  std::string PathOf(const char* name) const { return (dir_ / name).string(); }
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // dir_ is initialised from tmp_, and members are built in declaration order, so tmp_ must stay
  // first.
  testsupport::TempDir tmp_{"fileex"};
  fs::path dir_ = tmp_.Path();
};

// Runs f and returns a copy of the exception it throws. If nothing is thrown the test is marked as
// failed and a code 0 exception comes back, so the caller's comparisons can still run. Exceptions
// of other types pass through.
template <typename F>
CFileExException CatchFileEx(F&& f) {
  try {
    f();
  } catch (const CFileExException& e) {
    return e;
  }
  ADD_FAILURE() << "no CFileExException";
  return CFileExException(0, "");
}

using testsupport::LogCapture;

}  // namespace

TEST_F(FileExTest, OpenMissingFileFailsWithNotFound) {
  CFileEx file;
  CFileExException error;
  EXPECT_FALSE(file.Open(PathOf("missing"), 0x80A0, &error));
  EXPECT_EQ(error.GetCode(), ENOENT);
  EXPECT_EQ(error.GetCode(), 2);
  EXPECT_EQ(error.GetMessage(), "INVALID_HANDLE_VALUE");
  EXPECT_FALSE(file.IsOpen());
  // These flags create a missing file but not its missing parent directories, so this also ends in
  // ENOENT.
  EXPECT_FALSE(file.Open(PathOf("no/such/dir/file"), 0xB0C2, &error));
  EXPECT_EQ(error.GetCode(), ENOENT);
  EXPECT_FALSE(file.Open(PathOf("missing"), 0x80A0));  // the error record is optional
}

TEST_F(FileExTest, CreationFlagsKeepOrTruncate) {
  struct {
    uint32_t flags;
    bool existed;
    std::string after;
  } cases[] = {
      {0xB0C2, true, "content"},  // open or create: kept
      {0xB0C2, false, ""},        // open or create: created
      {0x1000, true, ""},         // create alone: truncated
      {0x90A1, true, ""},         // write, create or truncate
      {0x80A0, true, "content"},  // open existing
  };
  for (auto& c : cases) {
    std::string path = PathOf("flags");
    // The same path serves every case, so it is removed first and written again only where the
    // case expects an existing file.
    fs::remove(path);
    if (c.existed) WriteText(path, "content");
    CFileEx file;
    ASSERT_TRUE(file.Open(path, c.flags)) << std::hex << c.flags;
    file.Close();
    EXPECT_EQ(ReadText(path), c.after) << std::hex << c.flags;
  }
}

TEST_F(FileExTest, InheritBitMapsToCloseOnExec) {
  std::string path = PathOf("cloexec");
  CFileEx noInherit;
  ASSERT_TRUE(noInherit.Open(path, 0xB0C2));
  EXPECT_TRUE(fcntl(noInherit.GetHandle(), F_GETFD) & FD_CLOEXEC);
  CFileEx inherit;
  // The two flag values differ only in bit 0x80. With it the descriptor is closed on exec; without
  // it a program started by exec would inherit the open file.
  ASSERT_TRUE(inherit.Open(path, 0xB042));
  EXPECT_FALSE(fcntl(inherit.GetHandle(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileExTest, DirectoryIsNotOpened) {
  CFileEx file;
  CFileExException error;
  // On POSIX a plain read-only open() of a directory succeeds, so reporting EISDIR takes more than
  // passing on the result of that call.
  EXPECT_FALSE(file.Open(dir_.string(), 0x80A0, &error));
  EXPECT_EQ(error.GetCode(), EISDIR);
}

TEST_F(FileExTest, ReadWriteSeekAndLength) {
  std::string path = PathOf("data");
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0xB0C2));
  std::string hundred(100, 'x');
  // The letters repeat every 26 bytes, so a read from a slightly wrong offset gives different
  // text: offset 10 starts with k.
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>('a' + i % 26);
  file.Write(hundred.data(), 100);
  EXPECT_EQ(file.GetPosition(), 100);
  EXPECT_EQ(file.Seek(10, FILE_BEGIN), 10);
  // Measuring the length must not disturb the position, which the next line still finds at 10.
  EXPECT_EQ(file.GetLength(), 100);
  EXPECT_EQ(file.GetPosition(), 10);
  char buffer[8];
  EXPECT_EQ(file.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), hundred.substr(10, 5));
  // 100 - 3 is 97, which leaves three bytes for a request of eight. That read ends at 100, so
  // moving back 50 from there gives 50.
  EXPECT_EQ(file.Seek(-3, FILE_END), 97);
  EXPECT_EQ(file.Read(buffer, 8), 3u);  // short only at the end of the file
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  EXPECT_EQ(file.Seek(-50, FILE_CURRENT), 50);
  // Zero counts do nothing, even without an open file.
  EXPECT_EQ(file.Read(buffer, 0), 0u);
  file.Write(buffer, 0);
  CFileEx closed;
  EXPECT_EQ(closed.Read(buffer, 0), 0u);
  EXPECT_NO_THROW(closed.Write(buffer, 0));
  EXPECT_NO_THROW(closed.Close());
  EXPECT_NO_THROW(closed.Flush());
  file.Flush();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetFilePath(), "");
  EXPECT_EQ(ReadText(path), hundred);
}

TEST_F(FileExTest, FailuresThrowErrnoCodes) {
  std::string path = PathOf("ro");
  WriteText(path, "abc");
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0x80A0));
  CFileExException e = CatchFileEx([&] { file.Write("x", 1); });
  EXPECT_EQ(e.GetCode(), EBADF);
  EXPECT_EQ(e.GetMessage(), path);  // write failures carry the path
  EXPECT_EQ(e.GetSourceFile(), "commonlib\\core\\FileEx");
  EXPECT_GT(e.GetSourceLine(), 0);
  EXPECT_EQ(CatchFileEx([&] { file.Seek(-1, FILE_BEGIN); }).GetCode(), EINVAL);
  // Growing from 3 to 10 bytes needs a writable descriptor, just as a write does, and fails with
  // the same code.
  EXPECT_EQ(CatchFileEx([&] { file.SetLength(10); }).GetCode(), EBADF);
  file.Close();
  char buffer[4];
  // Once closed, each of these calls must throw EBADF. The counts are nonzero because a zero count
  // returns quietly even without an open file.
  struct {
    const char* name;
    std::function<void()> call;
  } closedCalls[] = {
      {"Read", [&] { file.Read(buffer, 4); }},        {"Write", [&] { file.Write(buffer, 4); }},
      {"Seek", [&] { file.Seek(0, FILE_BEGIN); }},    {"GetPosition", [&] { file.GetPosition(); }},
      {"GetLength", [&] { file.GetLength(); }},       {"SetLength", [&] { file.SetLength(1); }},
      {"ReadAt", [&] { file.ReadAt(0, buffer, 4); }}, {"WriteAt", [&] { file.WriteAt(0, buffer, 4); }},
  };
  for (auto& c : closedCalls) EXPECT_EQ(CatchFileEx(c.call).GetCode(), EBADF) << c.name;
}

TEST_F(FileExTest, FullDiskWriteThrowsNoSpace) {
  CFileEx full;
  // /dev/full is a Linux device whose writes fail with ENOSPC, so the error can be had without
  // filling a disk.
  ASSERT_TRUE(full.Open("/dev/full", 0x0001));
  CFileExException e = CatchFileEx([&] { full.Write("abc", 3); });
  EXPECT_EQ(e.GetCode(), ENOSPC);
  EXPECT_EQ(e.GetMessage(), "/dev/full");
  EXPECT_EQ(CatchFileEx([&] { full.WriteAt(0, "abc", 3); }).GetCode(), ENOSPC);
}

TEST_F(FileExTest, SetLengthReservesSpaceGrowsAndCuts) {
  std::string path = PathOf("presized");
  WriteText(path, "keep-me");
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0xB0C2));
  const int64_t size = 8 << 20;
  file.SetLength(size);
  EXPECT_EQ(file.GetLength(), size);
  // SetLength moves the position to the new end, so a caller that goes on with plain reads or
  // writes has to seek first.
  EXPECT_EQ(file.GetPosition(), size);
  struct stat info {};
  ASSERT_EQ(fstat(file.GetHandle(), &info), 0);
  // st_blocks counts units of 512 bytes, so 8 MiB needs at least 16384 of them. A file extended
  // without reserving space would show far fewer.
  EXPECT_GE(static_cast<int64_t>(info.st_blocks) * 512, size);  // reserved, not sparse
  char head[7];
  // ReadAt takes its own offset, so the old bytes can be read although the position is at the end.
  EXPECT_EQ(file.ReadAt(0, head, 7), 7u);
  EXPECT_EQ(std::string(head, 7), "keep-me");
  file.SetLength(4);
  EXPECT_EQ(file.GetLength(), 4);
  file.Close();
  EXPECT_EQ(ReadText(path), "keep");
}

TEST_F(FileExTest, PreSizingBeyondTheLimitFailsAtOnce) {
  std::string path = PathOf("limited");
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0xB0C2));
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the system call fails with EFBIG instead.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit drops, to 1 MiB against a request of 4 MiB. The hard limit stays, so the
  // saved value can be restored without privileges.
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  CFileExException e = CatchFileEx([&] { file.SetLength(4 << 20); });
  // Limit and handler belong to the whole process, so both are put back before the results are
  // checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(e.GetCode(), EFBIG);
  // A refused request must leave the file at its old length, not grown up to the limit.
  EXPECT_EQ(file.GetLength(), 0);
}

TEST_F(FileExTest, PositionedIoLeavesThePositionAndAllowsParallelWriters) {
  std::string path = PathOf("parallel");
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0xB0C2));
  const uint32_t block = 64 * 1024;
  const int blocks = 8;
  file.SetLength(static_cast<int64_t>(block) * blocks);
  // The position is set to 5, which no writer starts or ends at, so a WriteAt that moved the
  // shared position would show.
  file.Seek(5, FILE_BEGIN);
  std::vector<std::thread> writers;
  for (int i = 0; i < blocks; ++i) {
    // i is captured by value because the loop changes it while the threads run. The file is shared
    // by reference and must stay open until all of them are joined.
    writers.emplace_back([&, i] {
      std::string data(block, static_cast<char>('A' + i));
      // The ranges do not overlap, so the writers need no lock between them: i = 3 fills 65536
      // bytes with D from offset 196608.
      file.WriteAt(static_cast<uint64_t>(i) * block, data.data(), block);
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(file.GetPosition(), 5);
  // A second handle on the same file (as each range writer of a task has) sees it all.
  CFileEx reader;
  ASSERT_TRUE(reader.Open(path, 0xB0C2));
  std::string back(block, '\0');
  for (int i = 0; i < blocks; ++i) {
    ASSERT_EQ(reader.ReadAt(static_cast<uint64_t>(i) * block, back.data(), block), block);
    EXPECT_EQ(back, std::string(block, static_cast<char>('A' + i)));
  }
  // The file has 524288 bytes, so reading ten from offset 524286 yields the last two.
  EXPECT_EQ(reader.ReadAt(static_cast<uint64_t>(block) * blocks - 2, back.data(), 10), 2u);
}

TEST_F(FileExTest, FailingCloseThrowsFromCloseButIsOnlyLoggedByTheDestructor) {
  std::string path = PathOf("closing");
  {
    CFileEx file;
    ASSERT_TRUE(file.Open(path, 0xB0C2));
    ASSERT_EQ(close(file.GetHandle()), 0);  // closed behind the wrapper's back
    EXPECT_EQ(CatchFileEx([&] { file.Close(); }).GetCode(), EBADF);
    // The handle is given up even though closing failed. A second attempt could otherwise hit an
    // unrelated file that had since received the same descriptor number.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NO_THROW(file.Close());  // nothing left to close
  }
  // Capturing starts after the block above, so the one line expected below comes from the
  // destructor.
  LogCapture capture;
  {
    auto file = std::make_unique<CFileEx>();
    ASSERT_TRUE(file->Open(path, 0xB0C2));
    ASSERT_EQ(close(file->GetHandle()), 0);
    // reset() runs the destructor inside the expectation and before the lines are counted.
    // Destructors are noexcept by default, so an exception leaving one would end the process.
    EXPECT_NO_THROW(file.reset());
  }
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find("[ERRO]"), std::string::npos) << capture.Lines()[0];
  EXPECT_NE(capture.Lines()[0].find("[Exception]commonlib\\core\\FileEx("), std::string::npos) << capture.Lines()[0];
  // Code 9 is EBADF on Linux, and the message is the path, which therefore must still be known
  // when the failure is logged.
  EXPECT_NE(capture.Lines()[0].find("code:9 errMsg:" + path), std::string::npos) << capture.Lines()[0];
}

TEST_F(FileExTest, AbortClosesSilently) {
  std::string path = PathOf("abort");
  LogCapture capture;
  CFileEx file;
  ASSERT_TRUE(file.Open(path, 0xB0C2));
  ASSERT_EQ(close(file.GetHandle()), 0);
  // The descriptor is broken as in the previous test, but Abort drops the failure: no exception
  // and no log line.
  EXPECT_NO_THROW(file.Abort());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetFilePath(), "");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(Exception, FormatAndTrace) {
  CFileExException e(5, "a.txt");
  e.SetSource("commonlib\\core\\FileEx", 28);
  std::string line;
  e.Format(line);
  EXPECT_EQ(line, "[Exception]commonlib\\core\\FileEx(28): code:5 errMsg:a.txt");
  // Copies must keep code, message and source, since CatchFileEx hands its exception back by
  // value.
  CFileExException copy = e;
  std::string copied;
  copy.Format(copied);
  EXPECT_EQ(copied, line);

  // Trace logs the line literally: a message with format directives stays as it is.
  LogCapture capture;
  // Used as a format string, this message would make the logger look for arguments that were not
  // passed, and %n would even write to memory.
  ProtoValueException p(3, "%s%n%d");
  p.SetSource(".\\core\\ProtoValue", 7);
  EXPECT_TRUE(p.Trace());
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find("[ERRO]"), std::string::npos);
  EXPECT_NE(capture.Lines()[0].find("[Exception].\\core\\ProtoValue(7): code:3 errMsg:%s%n%d\r\n"), std::string::npos)
      << capture.Lines()[0];
}
