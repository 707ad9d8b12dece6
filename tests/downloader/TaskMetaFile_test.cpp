// The resume record file: encoding round trip through the staging file, the check key
// that makes damaged records fail, the records that must not load (empty, cut short,
// not a value), and links planted at its names.
#include "downloader/TaskMetaFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "commonlib/util/MD5.h"
#include "downloader/TaskDownloadLog.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

struct LogCapture {
  LogCapture() {
    TraceLogger::Instance().SetObserver([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
  }
  ~LogCapture() { TraceLogger::Instance().SetObserver({}); }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

ProtoValue SampleRecord() {
  ProtoValue v(ProtoValue::TYPE_OBJECT);
  v["fs"] = static_cast<int64_t>(3000000);
  v["fh"] = "0123456789abcdef0123456789abcdef";
  ProtoValue range(ProtoValue::TYPE_OBJECT);
  range["start"] = static_cast<int64_t>(0);
  range["end"] = static_cast<int64_t>(2999999);
  v["gl"].append(range);
  return v;
}

TEST(TaskMetaFileTest, SaveThenLoadGivesTheSameValue) {
  TempDir dir{"engine"};
  const std::string path = dir.File("t.bin.lmdt.lmmt");
  CTaskMetaFile writer;
  EXPECT_FALSE(writer.LoadFile(path));  // missing: remembers the path anyway
  EXPECT_EQ(writer.GetErrorType(), 1);
  writer.content() = SampleRecord();
  ASSERT_TRUE(writer.Save());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".mbk"));  // the staging file was moved over the record
  CTaskMetaFile reader;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.content(), SampleRecord());
  // On disk: the value plus "ck", the MD5 of the value's encoding without it.
  std::string plain;
  ASSERT_TRUE(ProtoValueToBytes(SampleRecord(), plain));
  ProtoValue checked = SampleRecord();
  checked["ck"] = MD5(plain.data(), plain.size()).hex_digest();
  std::string expected;
  ASSERT_TRUE(ProtoValueToBytes(checked, expected));
  EXPECT_EQ(ReadFile(path), expected);
}

// The versions of the origins ("vd") survive a save and a load; a record written before
// the key existed reads as knowing none, and one whose "vd" is of another kind is refused.
// The versions of the servers, the URL the record was made for and the data file's
// device and inode read back as written; records written before each key existed read
// without it.
TEST(TaskMetaFileTest, VersionsUrlAndDataFileIdentityRoundTripAndOldRecordsHaveNone) {
  TempDir dir{"engine"};
  const std::string path = dir.File("t.bin.lmdt.lmmt");
  TaskRecordFields fields;
  fields.size = 3000000;
  fields.key = "0123456789abcdef0123456789abcdef";
  AddRange(fields.gaps, 0, 99);
  fields.validators = {{"aa", "\"v0\""}, {"bb", "Tue, 01 Dec 2026 10:00:00 GMT"}};
  fields.urlKey = "c0ffeec0ffeec0ffeec0ffeec0ffeec0";
  fields.fileDevice = 66306;
  fields.fileInode = (uint64_t{1} << 63) + 5;  // inode numbers use all 64 bits
  const auto without = [](std::set<std::string> keys) {
    return [keys](ProtoValue& v) {
      ProtoValue old(ProtoValue::TYPE_OBJECT);
      for (const auto& [key, value] : v.object()) {
        if (keys.count(key) == 0) old[key] = value;
      }
      v = old;
    };
  };
  struct Case {
    const char* name;
    std::function<void(ProtoValue&)> change;
    bool reads;
    std::map<std::string, std::string> validators;
    std::string urlKey;
    uint64_t fileDevice, fileInode;
  };
  const std::vector<Case> cases = {
      {"as written", [](ProtoValue&) {}, true, fields.validators, fields.urlKey, fields.fileDevice, fields.fileInode},
      {"written before the versions were kept", without({"vd", "uk", "fd", "fi"}), true, {}, "", 0, 0},
      {"written before the URL and the data file were kept", without({"uk", "fd", "fi"}), true, fields.validators, "",
       0, 0},
      {"vd of another kind", [](ProtoValue& v) { v["vd"] = "\"v0\""; }, false, {}, "", 0, 0},
      {"uk of another kind", [](ProtoValue& v) { v["uk"] = int64_t{1}; }, false, {}, "", 0, 0},
      {"fi of another kind", [](ProtoValue& v) { v["fi"] = "1"; }, false, {}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTaskMetaFile writer;
    writer.LoadFile(path);
    writer.content() = MakeTaskRecord(fields, TaskDownloadLog(nullptr));
    c.change(writer.content());
    ASSERT_TRUE(writer.Save());
    CTaskMetaFile reader;
    ASSERT_TRUE(reader.LoadFile(path));
    EXPECT_TRUE(reader.IsChecked());
    TaskRecordFields read;
    TaskDownloadLog log(nullptr);
    EXPECT_EQ(ReadTaskRecord(reader.content(), path, fields.size, fields.key, read, log), c.reads);
    EXPECT_EQ(read.validators, c.validators);
    EXPECT_EQ(read.urlKey, c.urlKey);
    EXPECT_EQ(read.fileDevice, c.fileDevice);
    EXPECT_EQ(read.fileInode, c.fileInode);
  }
}

// Empty lists and maps read back as null; the check still holds for the record of a
// complete file (no gaps) and one without log lines.
TEST(TaskMetaFileTest, RecordWithEmptyListsPassesItsCheck) {
  TempDir dir{"engine"};
  const std::string path = dir.File("t.bin.lmdt.lmmt");
  CTaskMetaFile writer;
  writer.LoadFile(path);
  writer.content() = SampleRecord();
  writer.content()["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY);
  writer.content()["log"] = ProtoValue(ProtoValue::TYPE_OBJECT);
  ASSERT_TRUE(writer.Save());
  CTaskMetaFile reader;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_TRUE(reader.IsChecked());
  EXPECT_TRUE(reader.content()["gl"].isNull());
}

TEST(TaskMetaFileTest, ChangedValuesFailTheCheckAndUncheckedRecordsStillLoad) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  CTaskMetaFile writer;
  writer.LoadFile(path);
  writer.content() = SampleRecord();
  ASSERT_TRUE(writer.Save());
  ProtoValue stored;
  ASSERT_TRUE(ProtoValueFromBytes(ReadFile(path), stored));
  ASSERT_TRUE(stored.contains("ck"));
  struct Case {
    const char* name;
    std::function<void(ProtoValue&)> change;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"as saved", [](ProtoValue&) {}, true},
      {"gap end one lower", [](ProtoValue& v) { v["gl"][0]["end"] = static_cast<int64_t>(2999998); }, false},
      {"gap start one higher", [](ProtoValue& v) { v["gl"][0]["start"] = static_cast<int64_t>(1); }, false},
      {"gap dropped", [](ProtoValue& v) { v["gl"] = ProtoValue(ProtoValue::TYPE_ARRAY); }, false},
      {"key added", [](ProtoValue& v) { v["ps"] = static_cast<int64_t>(0); }, false},
      {"check emptied", [](ProtoValue& v) { v["ck"] = ""; }, false},
      {"check of another kind", [](ProtoValue& v) { v["ck"] = static_cast<int64_t>(1); }, false},
      // Written before records carried a check.
      {"no check", [](ProtoValue& v) { v = SampleRecord(); }, true},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtoValue changed = stored;
    c.change(changed);
    std::string bytes;
    ASSERT_TRUE(ProtoValueToBytes(changed, bytes));
    WriteFile(path, bytes);
    CTaskMetaFile reader;
    EXPECT_EQ(reader.LoadFile(path), c.loads);
    if (c.loads) {
      EXPECT_EQ(reader.content(), SampleRecord());  // the check never reaches the task
    }
  }
  EXPECT_TRUE(log.Contains("下载配置文件校验失败 " + path));
}

TEST(TaskMetaFileTest, LinksAtTheRecordAndStagingNamesAreNeverFollowed) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  CTaskMetaFile good;
  good.LoadFile(dir.File("good.lmmt"));
  good.content() = SampleRecord();
  ASSERT_TRUE(good.Save());
  const std::string victim = dir.File("victim");
  WriteFile(victim, ReadFile(dir.File("good.lmmt")));
  const std::string victimBytes = ReadFile(victim);

  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  CTaskMetaFile reader;
  EXPECT_FALSE(reader.LoadFile(path));
  EXPECT_EQ(reader.GetErrorCode(), ELOOP);
  fs::remove(path);

  ASSERT_EQ(::symlink(victim.c_str(), (path + ".mbk").c_str()), 0);
  CTaskMetaFile writer;
  writer.LoadFile(path);
  writer.content() = SampleRecord();
  writer.content()["fs"] = static_cast<int64_t>(1);
  EXPECT_FALSE(writer.Save());
  EXPECT_EQ(writer.GetErrorCode(), ELOOP);
  EXPECT_EQ(ReadFile(victim), victimBytes);
  EXPECT_FALSE(fs::exists(path));
}

TEST(TaskMetaFileTest, EmptyContentIsNotSaved) {
  TempDir dir{"engine"};
  CTaskMetaFile meta;
  meta.LoadFile(dir.File("r.lmmt"));
  EXPECT_FALSE(meta.Save());
  meta.content() = ProtoValue(ProtoValue::TYPE_OBJECT);
  EXPECT_FALSE(meta.Save());
  meta.content() = ProtoValue(static_cast<int64_t>(5));
  EXPECT_FALSE(meta.Save());
  EXPECT_FALSE(fs::exists(dir.File("r.lmmt")));
}

TEST(TaskMetaFileTest, ZeroLengthRecordIsIgnoredWithItsLogLine) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  WriteFile(path, "");
  LogCapture log;
  CTaskMetaFile meta;
  EXPECT_FALSE(meta.LoadFile(path));
  EXPECT_TRUE(log.Contains("下载配置文件没有内容 " + path));
}

TEST(TaskMetaFileTest, RecordsThatAreNotACompleteValueDoNotLoad) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  std::string good;
  ASSERT_TRUE(ProtoValueToBytes(SampleRecord(), good));
  const std::vector<std::string> bad = {
      good.substr(0, good.size() / 2),  // cut short
      good.substr(0, good.size() - 1),  // last byte missing
      std::string("\x07\x01\x02", 3),   // unknown kind
      std::string("\x01\xff\xff", 3),   // varint running off the end
  };
  for (const std::string& bytes : bad) {
    WriteFile(path, bytes);
    CTaskMetaFile meta;
    EXPECT_FALSE(meta.LoadFile(path)) << bytes.size();
  }
}

TEST(TaskMetaFileTest, RandomBytesNeverCrash) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  unsigned seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string bytes(1 + round % 64, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    WriteFile(path, bytes);
    CTaskMetaFile meta;
    meta.LoadFile(path);  // either outcome is fine; it must not crash or hang
  }
}

TEST(TaskMetaFileTest, OldStagingTailIsIgnored) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  // A staging file left longer by an earlier failed move keeps its tail bytes.
  WriteFile(path + ".mbk", std::string(500, '\x06'));
  CTaskMetaFile meta;
  meta.LoadFile(path);
  meta.content() = SampleRecord();
  ASSERT_TRUE(meta.Save());
  CTaskMetaFile reader;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.content(), SampleRecord());
  // The staging file is emptied when opened: no tail trails the record.
  CTaskMetaFile again;
  again.LoadFile(path);
  again.content() = SampleRecord();
  std::string record = ReadFile(path);
  EXPECT_LT(record.size(), 500u);
  WriteFile(path + ".mbk", std::string(500, '\x06'));
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadFile(path), record);
}

TEST(TaskMetaFileTest, SaveRecoversAfterStagingCouldNotOpen) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  fs::create_directory(path + ".mbk");  // the staging name is taken by a directory
  CTaskMetaFile meta;
  meta.LoadFile(path);
  meta.content() = SampleRecord();
  EXPECT_FALSE(meta.Save());
  EXPECT_EQ(meta.GetErrorType(), 1);
  fs::remove(path + ".mbk");
  EXPECT_TRUE(meta.Save());
  CTaskMetaFile reader;
  EXPECT_TRUE(reader.LoadFile(path));
}

TEST(TaskMetaFileTest, SaveThatCannotBeWrittenKeepsThePreviousRecord) {
  TempDir dir{"engine"};
  const std::string path = dir.File("r.lmmt");
  CTaskMetaFile meta;
  meta.LoadFile(path);
  meta.content() = SampleRecord();
  ASSERT_TRUE(meta.Save());
  const std::string saved = ReadFile(path);

  // A record that no longer fits (the disk is full: here the file size limit) must
  // leave the last good one in place and say so.
  ProtoValue bigger = SampleRecord();
  ProtoValue range(ProtoValue::TYPE_OBJECT);
  range["start"] = static_cast<int64_t>(7);
  range["end"] = static_cast<int64_t>(9);
  bigger["gl"].append(range);
  meta.content() = bigger;
  LogCapture log;
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool written = meta.Save();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(meta.GetErrorType(), 1);
  EXPECT_EQ(meta.GetErrorCode(), EFBIG);
  EXPECT_TRUE(log.Contains("[CTaskMetaFile::Save]"));
  EXPECT_FALSE(fs::exists(path + ".mbk"));
  EXPECT_EQ(ReadFile(path), saved);
  CTaskMetaFile reader;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.content(), SampleRecord());

  // Once there is room again the next save goes through.
  ASSERT_TRUE(meta.Save());
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.content(), bigger);
}

}  // namespace
