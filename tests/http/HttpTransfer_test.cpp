// Transfers against a real nginx on loopback: ranges, error statuses, redirects, TLS
// with a test CA, pinned addresses, request bodies and the build settings' entries.
#include <gtest/gtest.h>

#include <mutex>

#include "commonlib/log/TraceLogger.h"
#include "support/LogCapture.h"
#include "tests/http/TestRequest.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HttpStack.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

using httptest::TestRequest;
using testsupport::PatternBytes;

namespace {

constexpr size_t kFileSize = 300000;

using testsupport::LogCapture;

class HttpTransferTest : public testing::Test {
 protected:
  void SetUp() override {
    files_.Write("file.bin", PatternBytes(0, kFileSize));
    nginx_.options.root = files_.Path();
    nginx_.options.redirects["/moved"] = "/file.bin";
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;
  }

  // Adds the request and runs the loop until it is done.
  void Run(TestRequest& r) {
    stack_.manager->Add(&r);
    ASSERT_TRUE(stack_.RunUntil([&] { return r.finished(); })) << r.GetUrl();
  }

  testsupport::TempDir files_{"www"};
  testsupport::NginxServer nginx_;
  testsupport::HttpStack stack_;
};

TEST_F(HttpTransferTest, RangedGetDeliversExactlyTheRangeBytes) {
  struct Case {
    uint64_t start, end;
    uint64_t expectOffset;
    size_t expectLength;
  };
  const Case cases[] = {
      {1000, 1999, 1000, 1000},
      {0, 1310719 % kFileSize, 0, 1310719 % kFileSize + 1},
      {kFileSize - 10, 0, kFileSize - 10, 10},  // open-ended "start-"
      {0, 0, 0, kFileSize},                     // no range: the whole file
  };
  for (const Case& c : cases) {
    TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/file.bin"));
    r.SetRange(c.start, c.end);
    r.rangeRequest = c.start != 0 || c.end != 0;
    Run(r);
    EXPECT_EQ(r.result, 0) << c.start << "-" << c.end << " et=" << r.et() << " ec=" << r.ec();
    ASSERT_EQ(r.body.size(), c.expectLength);
    EXPECT_TRUE(r.body == PatternBytes(c.expectOffset, c.expectLength)) << c.start << "-" << c.end;
    ASSERT_FALSE(r.blocks.empty());
    EXPECT_EQ(r.blocks.back().status, r.rangeRequest ? 206 : 200);
  }
  ASSERT_TRUE(nginx_.WaitForRequests(4));
  auto log = nginx_.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].range, "bytes=1000-1999");
  EXPECT_EQ(log[2].range, "bytes=" + std::to_string(kFileSize - 10) + "-");
  EXPECT_EQ(log[3].range, "-");
}

TEST_F(HttpTransferTest, NotFoundGivesNullHeadersWritesNothingAndClassifiesAsHttp) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/missing.bin"));
  Run(r);
  EXPECT_EQ(r.et(), 4);
  EXPECT_EQ(r.ec(), 404);
  EXPECT_EQ(r.writes, 0);
  EXPECT_TRUE(r.body.empty());
  ASSERT_FALSE(r.blocks.empty());
  for (const auto& b : r.blocks) {
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(b.headers.type(), ProtoValue::TYPE_NULL);
  }
  // The transfer itself ended with libcurl's write error.
  EXPECT_EQ(r.Result()["curl"]["code"].integer(), CURLE_WRITE_ERROR);
}

TEST_F(HttpTransferTest, RedirectThenOkReportsBothHeaderBlocks) {
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/moved"));
  Run(r);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].status, 302);
  EXPECT_EQ(r.blocks[1].status, 200);
  EXPECT_NE(r.blocks[0].headers["Location"].string().find("/file.bin"), std::string::npos);
  // The map collects both responses; the 200's values win for shared names.
  EXPECT_TRUE(r.blocks[1].headers.contains("Location"));
  EXPECT_EQ(r.blocks[1].headers["Content-Length"].string(), std::to_string(kFileSize));
  EXPECT_TRUE(r.IsRedirected());
  EXPECT_EQ(r.body.size(), kFileSize);
}

TEST_F(HttpTransferTest, PinnedAddressReachesAServerListeningOnlyThere) {
  testsupport::NginxServer only2;
  only2.options.root = files_.Path();
  only2.options.addresses = {"127.0.0.2"};
  std::string error;
  ASSERT_TRUE(only2.Start(error)) << error;
  ASSERT_FALSE(testsupport::CanConnect("127.0.0.1", only2.Port()));

  // The URL names 127.0.0.1, where nothing listens on that port.
  TestRequest r(stack_.workshop.get(), stack_.manager.get(),
                "http://127.0.0.1:" + std::to_string(only2.Port()) + "/file.bin");
  r.SetIp("127.0.0.2", only2.Port());
  ASSERT_EQ(r.ConnectTo(), std::vector<std::string>{"::127.0.0.2:" + std::to_string(only2.Port())});
  r.SetRange(0, 99);
  Run(r);
  EXPECT_EQ(r.result, 0) << r.et() << "/" << r.ec();
  EXPECT_EQ(r.body, PatternBytes(0, 100));
  EXPECT_EQ(r.primaryAddress, "127.0.0.2");
  ASSERT_TRUE(only2.WaitForRequests(1));
  EXPECT_EQ(only2.CountRequests("127.0.0.2"), 1);
}

TEST_F(HttpTransferTest, ConnectionIsReusedAcrossTransfers) {
  for (int i = 0; i < 3; ++i) {
    TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/file.bin"));
    r.SetRange(i * 10, i * 10 + 9);
    Run(r);
    ASSERT_EQ(r.result, 0);
  }
  ASSERT_TRUE(nginx_.WaitForRequests(3));
  auto log = nginx_.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[1].connection, log[2].connection);
}

TEST_F(HttpTransferTest, ResolveSettingAppliesToEveryTransfer) {
  testsupport::ScopedSettings settings("[network]\nresolve = files.lmxq.test:" + std::to_string(nginx_.Port()) +
                                       ":127.0.0.1\n");
  TestRequest r(stack_.workshop.get(), stack_.manager.get(),
                "http://files.lmxq.test:" + std::to_string(nginx_.Port()) + "/file.bin");
  r.SetRange(5, 9);
  Run(r);
  EXPECT_EQ(r.result, 0) << r.et() << "/" << r.ec();
  EXPECT_EQ(r.body, PatternBytes(5, 5));
}

TEST_F(HttpTransferTest, PinnedRequestDropsItsPinOnTheFirstRedirectOnly) {
  LogCapture log;
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/moved"));
  r.SetIp("127.0.0.1", nginx_.Port());
  Run(r);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.ConnectTo().empty());
  EXPECT_EQ(log.Count("取消指定ip"), 1);
  r.OnHeader(302, ProtoValue());
  EXPECT_EQ(log.Count("取消指定ip"), 1);
}

TEST_F(HttpTransferTest, DroppedTransferWritesNothingAfterStopReturns) {
  testsupport::TempDir big("big");
  big.Write("big.bin", PatternBytes(0, 4000000));
  testsupport::NginxServer slow;
  slow.options.root = big.Path();
  slow.options.limitRateBytes = 500000;
  std::string error;
  ASSERT_TRUE(slow.Start(error)) << error;
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), slow.Url("/big.bin"));
  r.progress = true;
  stack_.manager->Add(&r);
  ASSERT_TRUE(stack_.RunUntil([&] { return r.progressBytes > 0; }));
  r.Stop();
  int writes = r.writes;
  size_t bytes = r.body.size();
  stack_.RunUntil([] { return false; }, 200);
  EXPECT_EQ(r.writes, writes);
  EXPECT_EQ(r.body.size(), bytes);
  EXPECT_LT(bytes, 4000000u);
  EXPECT_TRUE(r.body == PatternBytes(0, bytes));
  EXPECT_FALSE(r.finished()) << "a stopped request hears nothing more";
  EXPECT_FALSE(stack_.manager->Contains(&r));
}

class HttpsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ca_.Create(certs_.Path(), error)) << error;
    files_.Write("file.bin", PatternBytes(0, 5000));
  }
  void StartServer(const std::string& cert, const std::string& key) {
    nginx_.options.root = files_.Path();
    nginx_.options.certFile = cert;
    nginx_.options.keyFile = key;
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;
  }
  void Fetch(TestRequest& r) {
    stack_.manager->Add(&r);
    ASSERT_TRUE(stack_.RunUntil([&] { return r.finished(); }));
  }

  testsupport::TempDir certs_{"ca"};
  testsupport::TempDir files_{"www"};
  testsupport::TestCa ca_;
  testsupport::NginxServer nginx_;
  testsupport::HttpStack stack_;
};

TEST_F(HttpsTest, CertificateFromTheBundledCaIsVerifiedAndWorks) {
  StartServer(ca_.serverCert, ca_.serverKey);
  testsupport::ScopedSettings settings("[network]\nca_bundle = " + ca_.caCert + "\n");
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/file.bin", host));
    Fetch(r);
    EXPECT_EQ(r.result, 0) << host << " et=" << r.et() << " ec=" << r.ec();
    EXPECT_EQ(r.body, PatternBytes(0, 5000));
  }
}

TEST_F(HttpsTest, SelfSignedCertificateIsRefused) {
  StartServer(ca_.selfSignedCert, ca_.selfSignedKey);
  testsupport::ScopedSettings settings("[network]\nca_bundle = " + ca_.caCert + "\n");
  TestRequest r(stack_.workshop.get(), stack_.manager.get(), nginx_.Url("/file.bin", "localhost"));
  Fetch(r);
  EXPECT_EQ(r.et(), 5);
  EXPECT_EQ(r.ec(), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpsTest, HostNameMismatchIsRefused) {
  StartServer(ca_.serverCert, ca_.serverKey);
  testsupport::ScopedSettings settings("[network]\nca_bundle = " + ca_.caCert +
                                       "\nresolve = other.example:" + std::to_string(nginx_.Port()) + ":127.0.0.1\n");
  TestRequest r(stack_.workshop.get(), stack_.manager.get(),
                "https://other.example:" + std::to_string(nginx_.Port()) + "/file.bin");
  Fetch(r);
  EXPECT_EQ(r.et(), 5);
  EXPECT_EQ(r.ec(), CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(HttpsTest, PinnedAddressKeepsTheHostNameForVerification) {
  StartServer(ca_.serverCert, ca_.serverKey);
  testsupport::ScopedSettings settings("[network]\nca_bundle = " + ca_.caCert + "\n");
  // "files.lmxq.test" resolves nowhere; the pin supplies the address, the name is verified.
  TestRequest r(stack_.workshop.get(), stack_.manager.get(),
                "https://files.lmxq.test:" + std::to_string(nginx_.Port()) + "/file.bin");
  r.SetIp("127.0.0.1", nginx_.Port());
  Fetch(r);
  EXPECT_EQ(r.result, 0) << r.et() << "/" << r.ec();
  EXPECT_EQ(r.body.size(), 5000u);
}

}  // namespace
