// The download report: the three report objects and their texts, the uploader hand-off,
// and the log map of the resume record.
#include "downloader/logger/DownloadReport.h"

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "downloader/DownloadTaskQueue.h"
#include "downloader/logger/IDownloadRecordUploader.h"

namespace {

struct Uploader : IDownloadRecordUploader {
  std::vector<ProtoValue> records;
  void AddRecord(const ProtoValue& record) override { records.push_back(record); }
};

class DownloadReportTest : public testing::Test {
 protected:
  void SetUp() override { IDownloadRecordUploader::SetCurrent(&uploader); }
  void TearDown() override { IDownloadRecordUploader::SetCurrent(nullptr); }

  TaskDownloadLogPtr NewLog() {
    auto log = std::make_shared<TaskDownloadLog>(nullptr);
    CDownloadTaskQueue::Instance().AddLog(log);
    log->ended = true;
    return log;
  }
  Uploader uploader;
};

std::vector<std::string> Strings(const ProtoValue& array) {
  std::vector<std::string> out;
  for (const ProtoValue& v : array.array()) out.push_back(v.string());
  return out;
}

TEST_F(DownloadReportTest, ThreeObjectsWithTheirTexts) {
  auto log = NewLog();
  log->bytesPerSource["127.0.0.2"] = 1048576;
  log->timePerSource["127.0.0.2"] = 2000;
  log->bytesPerSource["cdn.example"] = 5000;
  log->timePerSource["cdn.example"] = 0;
  log->bytesPerSource["no-time.example"] = 100;  // bytes but no time: no line
  log->lines = {"[t] [任务状态] 开始下载:http://x/y"};
  AnalysisEntry byAddress;
  byAddress.domain = "1.2.3.4";
  byAddress.ping = "p";
  byAddress.traceroot = "t";
  byAddress.nslookup = "n";
  byAddress.time = 0;
  AnalysisEntry byName = byAddress;
  byName.domain = "host.example";
  log->analysis = {byAddress, byName};
  const size_t logsBefore = CDownloadTaskQueue::Instance().LogCount();
  ProduceReport(log);

  ASSERT_EQ(uploader.records.size(), 1u);
  const ProtoValue& report = uploader.records[0]["log"];
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(Strings(report.at(0)["下载源速度分析"]),
            (std::vector<std::string>{"源:127.0.0.2,下载速度512.00 KB/秒，耗时2秒",
                                      "源:cdn.example,下载速度0 B/秒，耗时0秒"}));
  EXPECT_EQ(Strings(report.at(1)["下载日志"]), log->lines);
  const std::vector<std::string> analysis = Strings(report.at(2)["网络分析"]);
  ASSERT_EQ(analysis.size(), 7u);  // three lines for the address, four for the name
  EXPECT_NE(analysis[0].find("]对1.2.3.4网络分析："), std::string::npos);
  EXPECT_EQ(analysis[1], "Ping:p");
  EXPECT_EQ(analysis[2], "TraceRoute:t");
  EXPECT_NE(analysis[3].find("]对host.example网络分析："), std::string::npos);
  EXPECT_EQ(analysis[6], "Nslookup:n");
  EXPECT_EQ(CDownloadTaskQueue::Instance().LogCount(), logsBefore - 1);  // released
}

TEST_F(DownloadReportTest, EmptyLogStillGetsThreeEmptyObjects) {
  auto log = NewLog();
  ProduceReport(log);
  ASSERT_EQ(uploader.records.size(), 1u);
  const ProtoValue& report = uploader.records[0]["log"];
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report.at(0)["下载源速度分析"].size(), 0u);
  EXPECT_EQ(report.at(1)["下载日志"].size(), 0u);
  EXPECT_EQ(report.at(2)["网络分析"].size(), 0u);
}

TEST_F(DownloadReportTest, FoundCompleteTaskHandsNothingToTheUploader) {
  auto log = NewLog();
  log->foundComplete = true;
  const size_t logsBefore = CDownloadTaskQueue::Instance().LogCount();
  ProduceReport(log);
  EXPECT_TRUE(uploader.records.empty());
  EXPECT_TRUE(log->information.contains("log"));  // the report is still produced
  EXPECT_EQ(CDownloadTaskQueue::Instance().LogCount(), logsBefore - 1);
}

TEST_F(DownloadReportTest, NotEndedLogIsSkipped) {
  auto log = NewLog();
  log->ended = false;
  ProduceReport(log);
  EXPECT_TRUE(uploader.records.empty());
  EXPECT_FALSE(log->information.contains("log"));
  CDownloadTaskQueue::Instance().ReleaseLog(log.get());
}

// Every line the task adds ends in the resume record and the uploaded report.
TEST_F(DownloadReportTest, UrlCredentialsReachNeitherRecordNorReport) {
  auto log = NewLog();
  log->AddLogLine("任务状态", "开始下载:http://user:password@127.0.0.1:8080/f.bin");
  log->AddLogLine("源重定向", "源127.0.0.1重定向到:https://agent:hunter2@127.0.0.2/g.bin?x=1");
  ProtoValue record(ProtoValue::TYPE_OBJECT);
  WriteLogMap(record, *log);
  ProduceReport(log);
  ASSERT_EQ(uploader.records.size(), 1u);
  for (const ProtoValue* stored : {&record, &uploader.records[0]}) {
    std::string text;
    ASSERT_TRUE(ToJson(*stored, text));
    for (const char* secret : {"user", "password", "agent", "hunter2"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    EXPECT_NE(text.find("http://127.0.0.1:8080/f.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("https://127.0.0.2/g.bin?x=1"), std::string::npos) << text;
  }
}

// A source that keeps failing adds a line per attempt; the record and report keep the latest.
TEST_F(DownloadReportTest, LogLinesAreCapped) {
  TaskDownloadLog log(nullptr);
  for (size_t i = 0; i < TaskDownloadLog::kMaxLines + 50; ++i) log.AddLogLine("源重试", "attempt " + std::to_string(i));
  ASSERT_EQ(log.lines.size(), TaskDownloadLog::kMaxLines);
  EXPECT_NE(log.lines.back().find("attempt " + std::to_string(TaskDownloadLog::kMaxLines + 49)), std::string::npos);
  EXPECT_NE(log.lines.front().find("attempt 50"), std::string::npos);
}

TEST_F(DownloadReportTest, LogMapRoundTrip) {
  TaskDownloadLog log(nullptr);
  ProtoValue record(ProtoValue::TYPE_OBJECT);
  WriteLogMap(record, log);
  EXPECT_EQ(record["log"].type(), ProtoValue::TYPE_OBJECT);
  EXPECT_EQ(record["log"].size(), 0u);

  log.lines = {"a", "b"};
  log.bytesPerSource["s1"] = 10;
  log.timePerSource["s1"] = 20;
  AnalysisEntry e;
  e.domain = "d";
  e.ping = "p";
  e.time = 0x100000005LL;  // written as its low 32 bits
  log.analysis = {e};
  WriteLogMap(record, log);
  const ProtoValue& map = record["log"];
  EXPECT_EQ(Strings(map["tl"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(map["nt"].at(0)["time"].integer(), 5);
  EXPECT_EQ(map["ws"]["s1"].integer(), 10);
  EXPECT_EQ(map["it"]["s1"].integer(), 20);

  std::string bytes;
  ASSERT_TRUE(ProtoValueToBytes(record, bytes));
  ProtoValue decoded;
  ASSERT_TRUE(ProtoValueFromBytes(bytes, decoded));
  TaskDownloadLog restored(nullptr);
  ReadLogMap(decoded, restored);
  // An earlier attempt's lines are not carried into the next record and report.
  EXPECT_TRUE(restored.lines.empty());
  EXPECT_EQ(restored.bytesPerSource, log.bytesPerSource);
  EXPECT_EQ(restored.timePerSource, log.timePerSource);
  ASSERT_EQ(restored.analysis.size(), 1u);
  EXPECT_EQ(restored.analysis[0].domain, "d");
  EXPECT_FALSE(restored.analysis[0].pingPending);
}

// The next attempt takes the earlier one's figures, never its lines, whoever hands them.
TEST_F(DownloadReportTest, AbsorbTakesFiguresButNotLines) {
  TaskDownloadLog earlier(nullptr);
  earlier.AddLogLine("源失败", "earlier attempt");
  earlier.bytesPerSource["s1"] = 10;
  earlier.timePerSource["s1"] = 20;
  earlier.analysis.resize(1);
  TaskDownloadLog current(nullptr);
  current.AddLogLine("任务状态", "this attempt");
  current.Absorb(earlier);
  ASSERT_EQ(current.lines.size(), 1u);
  EXPECT_NE(current.lines[0].find("this attempt"), std::string::npos);
  EXPECT_EQ(current.bytesPerSource, earlier.bytesPerSource);
  EXPECT_EQ(current.timePerSource, earlier.timePerSource);
  EXPECT_EQ(current.analysis.size(), 1u);
}

TEST_F(DownloadReportTest, ReadLogMapWithoutLogLeavesLogEmpty) {
  TaskDownloadLog log(nullptr);
  ReadLogMap(ProtoValue(ProtoValue::TYPE_OBJECT), log);
  ReadLogMap(ProtoValue(static_cast<int64_t>(3)), log);
  EXPECT_TRUE(log.lines.empty());
  ProtoValue wrongKind(ProtoValue::TYPE_OBJECT);
  wrongKind["log"]["tl"].append(static_cast<int64_t>(5));
  EXPECT_THROW(ReadLogMap(wrongKind, log), ProtoValueException);
}

}  // namespace
