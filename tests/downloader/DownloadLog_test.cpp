// The report upload end to end: the real command stack posting to a stdlib-Python log
// server that checks the form fields, their order and the signature.
#include "downloader/logger/DownloadLog.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <mutex>
#include <vector>

#include "commonlib/http/HttpCommand.h"
#include "commonlib/log/TraceLogger.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/SystemInfo.h"
#include "tests/support/LogServer.h"
#include "tests/support/ScopedSettings.h"

using testsupport::LogServer;
using testsupport::ScopedSettings;

namespace {

const char* const kKey = "TestKey123456789";

Json::Value ParseJsonText(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

ProtoValue Info(const std::string& fileName) {
  ProtoValue info;
  info["file_name"] = ProtoValue(fileName);
  info["avg_speed"] = ProtoValue(int64_t{123456});
  info["log"].append(ProtoValue("开始下载"));
  info["log"].append(ProtoValue("下载完成"));
  return info;
}

class DownloadLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Log lines also come from the HTTP worker thread.
    TraceLogger::Instance().SetObserver([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(linesLock);
      lines.push_back(line);
    });
    InitMainThreadTasks();
    InitHttpLayer();
  }
  void TearDown() override {
    DownloadLog::Instance().Release();
    ShutdownHttpLayer();
    ShutdownMainThreadTasks();
    TraceLogger::Instance().SetObserver({});
  }
  void StartServer(double delay = 0, const std::string& key = kKey) {
    std::string error;
    ASSERT_TRUE(server.Start(key, error, delay)) << error;
    ASSERT_TRUE(DownloadLog::Instance().Init(server.Url(), "1.0.2", "4"));
  }
  int CountLines(const std::string& text) const {
    std::lock_guard<std::mutex> lock(linesLock);
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
  }
  bool WaitForResults(int n) {
    return platform::RunMessageLoopUntil([&] { return CountLines("下载日志统计上传结果") >= n; }, 20000);
  }

  ScopedSettings settings{std::string("[endpoints]\nsigning_key = ") + kKey + "\n"};
  LogServer server;
  mutable std::mutex linesLock;
  std::vector<std::string> lines;
};

TEST_F(DownloadLogTest, RecordIsEnrichedSignedAndPosted) {
  StartServer();
  // the engine hands its reports to the registered uploader
  ASSERT_EQ(IDownloadRecordUploader::Current(), &DownloadLog::Instance());
  IDownloadRecordUploader::Current()->AddRecord(Info("lminstaller.exe"));
  EXPECT_TRUE(DownloadLog::Instance().IsBusy());
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_FALSE(DownloadLog::Instance().IsBusy());
  std::vector<Json::Value> uploads = server.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0]["ok"].asBool()) << uploads[0]["error"].asString();
  std::string data = uploads[0]["data"].asString();
  EXPECT_EQ(uploads[0]["sign"].asString(), DownloadLog::Sign(kKey, data));
  // jsoncpp's styled form: three-space indent, " : ", members in key order, final line break
  EXPECT_EQ(data.rfind("[\n   {\n      \"avg_speed\" : 123456,\n      \"file_name\" : \"lminstaller.exe\",\n", 0), 0u)
      << data;
  EXPECT_EQ(data.back(), '\n');
  Json::Value records = ParseJsonText(data);
  ASSERT_EQ(records.size(), 1u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["upload_platform"].asString(), "PC");
  EXPECT_EQ(r["product_id"].asString(), "4");
  EXPECT_EQ(r["version"].asString(), "1.0.2");
  EXPECT_EQ(r["os"].asString(), GetOSName() + OSBitnessSuffix());
  EXPECT_EQ(r["mac"].asString(), GetMacAddress());
  EXPECT_EQ(r["login_ip"].asString(), GetLocalIp());
  EXPECT_TRUE(r["id"].isInt());
  EXPECT_EQ(r["id"].asInt(), 0);
  EXPECT_FALSE(r["ftime"].asString().empty());
  EXPECT_EQ(r["log"][1].asString(), "下载完成");
  EXPECT_EQ(CountLines("发送网络日志统计 url:" + server.Url()), 1);
  EXPECT_EQ(CountLines("下载日志统计上传结果 0:0 {\"code\": 0}"), 1);
  EXPECT_EQ(CountLines(kKey), 0);  // the key never reaches the log
}

TEST_F(DownloadLogTest, SecondRecordWaitsForTheNextUpload) {
  StartServer(0.5);  // keeps the first upload in flight
  DownloadLog& log = DownloadLog::Instance();
  log.AddRecord(Info("first"));
  log.AddRecord(Info("second"));
  EXPECT_EQ(log.PendingCount(), 1u);
  ASSERT_TRUE(WaitForResults(1));
  platform::RunMessageLoopUntil([] { return false; }, 300);
  ASSERT_EQ(server.Uploads().size(), 1u);
  EXPECT_EQ(log.PendingCount(), 1u);  // still waiting
  log.AddRecord(Info("third"));
  ASSERT_TRUE(WaitForResults(2));
  std::vector<Json::Value> uploads = server.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  Json::Value first = ParseJsonText(uploads[0]["data"].asString());
  Json::Value later = ParseJsonText(uploads[1]["data"].asString());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["file_name"].asString(), "first");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0]["file_name"].asString(), "second");
  EXPECT_EQ(later[1]["file_name"].asString(), "third");
  EXPECT_TRUE(uploads[1]["ok"].asBool());
}

TEST_F(DownloadLogTest, InformationWithoutJsonFormStillCarriesTheIdentity) {
  StartServer();
  DownloadLog::Instance().AddRecord(ProtoValue("\x01\x02", 2));  // a byte string has no JSON form
  ASSERT_TRUE(WaitForResults(1));
  Json::Value records = ParseJsonText(server.Uploads().at(0)["data"].asString());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 8u);
  for (const char* key : {"upload_platform", "product_id", "login_ip", "mac", "os", "version", "id", "ftime"})
    EXPECT_TRUE(records[0].isMember(key)) << key;
}

TEST_F(DownloadLogTest, ServerRejectsAForeignSignature) {
  StartServer(0, "AnotherKey000000");
  DownloadLog::Instance().AddRecord(Info("x"));
  ASSERT_TRUE(WaitForResults(1));
  ASSERT_EQ(server.Uploads().size(), 1u);
  EXPECT_EQ(server.Uploads()[0]["error"].asString(), "bad signature");
  EXPECT_EQ(CountLines("下载日志统计上传结果 4:400"), 1);
}

TEST_F(DownloadLogTest, RecordsBeforeInitAreIgnored) {
  DownloadLog& log = DownloadLog::Instance();
  log.Release();
  EXPECT_EQ(IDownloadRecordUploader::Current(), nullptr);
  log.AddRecord(Info("x"));
  EXPECT_EQ(log.PendingCount(), 0u);
  EXPECT_FALSE(log.Upload());
  EXPECT_EQ(CountLines("发送网络日志统计"), 0);
}

TEST(DownloadLogSign, Md5OfKeyThenData) {
  EXPECT_EQ(DownloadLog::Sign("key123", "data"), "640e3f6e88452ff4d1e469bb602c32f2");
  EXPECT_EQ(DownloadLog::Sign("key123", "datb"), "6e9133e1c18c621a80b33ad162cc13bf");
  EXPECT_EQ(DownloadLog::Sign("LmxqDemoKey20170", "[ {} ]\n"), "c036f3c3a7d86357e8fe476476335af5");
}

}  // namespace
