// The error log: inert until initialised, then one record per report.
#include "commonlib/util/ErrorLog.h"

#include <gtest/gtest.h>

#include <regex>

#include "commonlib/util/SystemInfo.h"

TEST(ErrorLog, InertUntilInitialised) {
  ErrorLog& log = ErrorLog::Instance();
  log.Release();
  log.ReportError(2, 9003, 5, 7, "CHttpCommand::Done() 最终失败.... url:%s ip:%s", "http://a", "127.0.0.1");
  EXPECT_TRUE(log.Records().isNull());
}

TEST(ErrorLog, InitialisedLogCollectsStringRecords) {
  ErrorLog& log = ErrorLog::Instance();
  log.Init("http://127.0.0.1:1/e", "1.0.2", "4");
  log.ReportError(1, 9003, 4, 404, "CHttpCommand::Done() 失败重试....url:%s ip:%s", "http://a/b", "");
  log.ReportError(2, 9003, -1, -2, "%s", "x");
  Json::Value records = log.Records();
  log.Release();
  ASSERT_TRUE(records.isArray());
  ASSERT_EQ(records.size(), 2u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["upload_platform"].asString(), "PC");
  EXPECT_EQ(r["v_version"].asString(), "1.0.2");
  EXPECT_EQ(r["product_id"].asString(), "4");
  EXPECT_EQ(r["uid"].asString(), "0");
  EXPECT_EQ(r["upload_system"].asString(), GetOSName() + OSBitnessSuffix());
  EXPECT_EQ(r["error_level"].asString(), "1");
  EXPECT_EQ(r["error_src"].asString(), "9003");
  EXPECT_EQ(r["error_type"].asString(), "4");
  EXPECT_EQ(r["error_code"].asString(), "404");
  EXPECT_EQ(r["error_content"].asString(), "CHttpCommand::Done() 失败重试....url:http://a/b ip:");
  EXPECT_TRUE(std::regex_match(r["v_upload_time"].asString(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(r.size(), 16u);
  for (const std::string& key : r.getMemberNames()) EXPECT_TRUE(r[key].isString()) << key;
  EXPECT_EQ(records[1]["error_type"].asString(), "-1");
  EXPECT_EQ(records[1]["error_code"].asString(), "-2");
}
