// The package driver against real servers on loopback: the three descriptor URLs
// (HTTPS and HTTP nginx on 127.0.0.2, HTTP nginx on 127.0.0.3), the descriptor file,
// the package download through the engine (nginx on 127.0.0.1 and the spare addresses
// 127.0.0.4 and 127.0.0.5), stopping, and the signature check of plain-HTTP
// descriptors with keys and signatures made by the openssl tool.
#include "app/Updater/Updater.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/NetworkConfig.h"
#include "app/Updater/IGameEventListener.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/platform/MessageLoop.h"
#include "commonlib/platform/Process.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "downloader/BlockList.h"
#include "downloader/DownloadTaskQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ed25519Key.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Ed25519Key;
using testsupport::Md5Of;
using testsupport::NginxServer;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::ScopedSettings;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Everything the driver tells its listener, in order.
struct Recorder : IGameEventListener {
  struct Descriptor {
    int32_t et, ec;
    std::string version, md5;
  };
  struct Result {
    int32_t et, ec;
    std::string message;
  };
  void OnDownloadProgress(uint64_t total, uint64_t completed, uint64_t speed) override {
    ++calls;
    progress.push_back({total, completed, speed});
  }
  void OnDownloadResult(int32_t et, int32_t ec, const std::string& message) override {
    ++calls;
    results.push_back({et, ec, message});
  }
  void OnDescriptorResult(int32_t et, int32_t ec, const std::string& version, const std::string& md5) override {
    ++calls;
    descriptors.push_back({et, ec, version, md5});
  }
  int calls = 0;
  std::vector<std::vector<uint64_t>> progress;
  std::vector<Result> results;
  std::vector<Descriptor> descriptors;
};

class UpdaterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ca.Create(caDir.Path(), error)) << error;
    InitMainThreadTasks();
    InitHttpLayer();
    CDownloadTaskQueue::Instance().StartEngine();
    savedSpare_ = NetworkConfig::Instance().spareAddresses;
    NetworkConfig::Instance().spareAddresses = "127.0.0.4;127.0.0.5";
    // The application's 500 ms service timer over the command stack.
    serviceTimer_ = platform::SetTimer(500, [this] {
      if (CHttpMgr* m = CommandHttpMgr()) m->ServiceTick();
      if (CHttpMgr* m = CDownloadTaskQueue::Instance().GetHttpMgr()) m->RetryTick();
    });
  }

  void TearDown() override {
    if (updater) updater->Stop();
    updater.reset();
    platform::KillTimer(serviceTimer_);
    ShutdownHttpLayer();
    CDownloadTaskQueue::Instance().StopEngine();
    CDownloadTaskQueue::Instance().SetCallbacks(nullptr, nullptr);
    ShutdownMainThreadTasks();
    NetworkConfig::Instance().spareAddresses = savedSpare_;
    // The descriptor file never outlives a fetch.
    for (const auto& entry : fs::directory_iterator(packageDir.Path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("xqinstall_", 0), std::string::npos) << entry.path();
    }
  }

  // HTTPS and HTTP on 127.0.0.2 (the HTTPS one also on the spare addresses, for
  // packages named by an https URL), HTTP on 127.0.0.3, the package server on
  // 127.0.0.1 and the spare addresses.
  void StartServers(uint64_t packageRate = 0) {
    std::string error;
    https.options.root = httpsRoot.Path();
    https.options.addresses = {"127.0.0.2", "127.0.0.4", "127.0.0.5"};
    https.options.certFile = ca.serverCert;
    https.options.keyFile = ca.serverKey;
    https.options.extraServerConfig = "location /slow/ { limit_rate 1; }\n";
    http.options.root = httpRoot.Path();
    http.options.addresses = {"127.0.0.2"};
    backup.options.root = backupRoot.Path();
    backup.options.addresses = {"127.0.0.3"};
    // A missing descriptor on the last host answers differently from the others, so
    // the reported pair shows which URL failed last.
    backup.options.extraServerConfig = "location = /lminstall.txt { if (!-f $request_filename) { return 410; } }\n";
    packages.options.root = packageRoot.Path();
    // The package host by name and its ten spare addresses.
    packages.options.addresses = {"127.0.0.1"};
    for (int i = 4; i <= 13; ++i) packages.options.addresses.push_back("127.0.0." + std::to_string(i));
    packages.options.limitRateBytes = packageRate;
    for (NginxServer* server : {&https, &http, &backup, &packages}) ASSERT_TRUE(server->Start(error)) << error;
  }

  std::string Overlay(const std::string& pubkey = "", const std::string& firstPath = "/lminstall.txt") const {
    return "[endpoints]\ndescriptor_urls = " + https.Url(firstPath) + ";" + http.Url("/lminstall.txt") + ";" +
           backup.Url("/lminstall.txt") + "\ndescriptor_pubkey = " + pubkey + "\n[network]\nca_bundle = " + ca.caCert +
           "\npublic_resolvers = 127.0.0.1:9\nspare_default = 127.0.0.4;127.0.0.5;127.0.0.6;127.0.0.7;127.0.0.8;"
           "127.0.0.9;127.0.0.10;127.0.0.11;127.0.0.12;127.0.0.13\n";
  }

  // A package of `size` pattern bytes on the package server and a descriptor naming it.
  std::string Package(uint64_t size, const std::string& version = "2.0.1") {
    package = PatternBytes(0, size);
    packageRoot.Write("pkg.exe", package);
    return "[Install]\r\nUrl=" + packages.Url("/pkg.exe") + "\r\nSize=" + std::to_string(size) +
           "\r\nMd5=" + Md5Of(package) + "\r\nVersion=" + version + "\r\n";
  }

  void Begin(const std::string& overlay) {
    settings.reset();  // the old overlay restores what it replaced first
    settings = std::make_unique<ScopedSettings>(overlay);
    updater = std::make_unique<Updater>(packageDir.Path(), &recorder);
    ASSERT_EQ(updater->Init(), 0);
    updater->FetchNextDescriptor();
  }

  bool RunUntil(const std::function<bool()>& done, unsigned ms = 20000) {
    return platform::RunMessageLoopUntil(done, ms);
  }
  void Drain(unsigned ms) {
    platform::RunMessageLoopUntil([] { return false; }, ms);
  }

  int Requests(const NginxServer& server, const std::string& uri) const {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.uri == uri;
    return n;
  }
  // Index of the first log line with `text`, or -1.
  int LineOf(const std::string& text) const {
    const auto lines = log.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  testsupport::LogCapture log;
  TempDir caDir{"updater-ca"};
  testsupport::TestCa ca;
  TempDir httpsRoot{"updater-https"}, httpRoot{"updater-http"}, backupRoot{"updater-backup"};
  TempDir packageRoot{"updater-pkg"}, packageDir{"updater-dest"};
  NginxServer https, http, backup, packages;
  std::string package;
  std::unique_ptr<ScopedSettings> settings;
  Recorder recorder;
  std::unique_ptr<Updater> updater;

 private:
  std::string savedSpare_;
  platform::TimerId serviceTimer_ = 0;
};

TEST_F(UpdaterTest, DescriptorUrlsAreTriedInOrderUntilOneAnswers) {
  const struct {
    const char* name;
    bool onHttps, onHttp, onBackup;
    int32_t et, ec;
    std::string version;
    int httpsRequests, httpRequests, backupRequests;
  } cases[] = {
      {"all three fail", false, false, false, 4, 410, "", 1, 1, 1},
      {"HTTPS fails, HTTP answers", false, true, true, 0, 0, "http", 1, 1, 0},
      {"HTTPS answers", true, true, true, 0, 0, "https", 1, 0, 0},
  };
  StartServers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (TempDir* root : {&httpsRoot, &httpRoot, &backupRoot}) fs::remove(root->File("lminstall.txt"));
    if (c.onHttps) httpsRoot.Write("lminstall.txt", Package(64 * 1024, "https"));
    if (c.onHttp) httpRoot.Write("lminstall.txt", Package(64 * 1024, "http"));
    if (c.onBackup) backupRoot.Write("lminstall.txt", Package(64 * 1024, "backup"));
    const int httpsBefore = Requests(https, "/lminstall.txt"), httpBefore = Requests(http, "/lminstall.txt"),
              backupBefore = Requests(backup, "/lminstall.txt");
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    Drain(300);
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, c.et);
    EXPECT_EQ(recorder.descriptors[0].ec, c.ec);
    EXPECT_EQ(recorder.descriptors[0].version, c.version);
    EXPECT_EQ(recorder.descriptors[0].md5, c.et == 0 ? Md5Of(package) : "");
    EXPECT_EQ(Requests(https, "/lminstall.txt") - httpsBefore, c.httpsRequests);
    EXPECT_EQ(Requests(http, "/lminstall.txt") - httpBefore, c.httpRequests);
    EXPECT_EQ(Requests(backup, "/lminstall.txt") - backupBefore, c.backupRequests);
    // A small package may already be down.
    EXPECT_EQ(updater->Downloading() || !recorder.results.empty(), c.et == 0);
    updater->Stop();
    updater.reset();
  }
  // The failing pass asked HTTPS host, HTTP host, second host, in that order.
  const int first = LineOf("type:4 code:404  url:" + https.Url("/lminstall.txt"));
  const int second = LineOf("type:4 code:404  url:" + http.Url("/lminstall.txt"));
  const int third = LineOf("type:4 code:410  url:" + backup.Url("/lminstall.txt"));
  ASSERT_GE(first, 0);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(UpdaterTest, DescriptorKeysAreReadWithTheProfileRules) {
  StartServers();
  const std::string url = "http://127.0.0.1:" + std::to_string(packages.Port()) + "/pkg.exe";
  const std::string longValue(3000, 'v');
  const std::string md5 = "0123456789ABCDEF0123456789abcdef";
  const struct {
    const char* name;
    std::string descriptor;
    std::string url, md5, size, version, cdnHost;
    uint64_t cdnMinSpeed;
  } cases[] = {
      {"all keys",
       "[Install]\nUrl=" + url + "\nSize=123\nMd5=" + md5 +
           "\nVersion=3.1 测试版\nThirdCDNHost=cdn.lmxq.test\n"
           "ThirdCDNMinSpeed=204800\nmurl=http://127.0.0.1:1/m\n",
       url, md5, "123", "3.1 测试版", "cdn.lmxq.test", 204800},
      {"no CDN keys", "[Install]\r\nUrl=" + url + "\r\nMd5=" + md5 + "\r\n", url, md5, "", "", "", 0},
      {"SSLUrl replaces Url", "[Install]\nUrl=" + url + "\nSSLUrl=https://127.0.0.2:1/pkg.exe\nMd5=" + md5 + "\n",
       "https://127.0.0.2:1/pkg.exe", md5, "", "", "", 0},
      {"values cut to 2047 characters", "[Install]\nMd5=" + md5 + "\nVersion=" + longValue + "\n", "", md5, "",
       longValue.substr(0, 2047), "", 0},
      {"Md5 in another section only", "[Other]\nUrl=" + url + "\n[Install]\nMd5=" + md5 + "\n", "", md5, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpsRoot.Write("lminstall.txt", c.descriptor);
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, 0);
    EXPECT_EQ(recorder.descriptors[0].version, c.version);
    EXPECT_EQ(recorder.descriptors[0].md5, c.md5);
    EXPECT_EQ(updater->PackageUrl(), c.url);
    EXPECT_EQ(updater->PackageMd5(), c.md5);
    EXPECT_EQ(updater->PackageSize(), c.size);
    EXPECT_EQ(updater->CdnHost(), c.cdnHost);
    EXPECT_EQ(updater->CdnMinSpeed(), c.cdnMinSpeed);
    // Whatever the descriptor holds, the download is started at the fixed name.
    EXPECT_EQ(updater->FinalPath(), packageDir.Path() + "/lminstaller.exe");
    EXPECT_TRUE(updater->Downloading());
    // A descriptor without the block list keys is taken as it always was.
    EXPECT_EQ(updater->PackageBlockList(), nullptr);
    EXPECT_EQ(updater->PackageSha256(), "");
    updater->Stop();
    updater.reset();
  }
}

// A descriptor that names a block list: the list comes from the descriptor's own folder
// and must match BlockListSha256 and fit Size, or that descriptor URL counts as failed.
TEST_F(UpdaterTest, BlockListIsFetchedBesideTheDescriptorAndMustMatchIt) {
  enum Served { kNoList, kMatching, kAltered, kOtherSize };
  const struct {
    const char* name;
    Served onHttps, onHttp, onBackup;
    int32_t et, ec;
    std::string version;
    const char* logs;
    const char* refusal;  // the words of a hidden run's failure line
  } cases[] = {
      {"list beside the HTTPS descriptor", kMatching, kMatching, kMatching, 0, 0, "https", "block list verified", ""},
      {"no list on HTTPS: the HTTP rung with its own", kNoList, kMatching, kAltered, 0, 0, "http",
       "block list could not be fetched type:4 code:404", ""},
      {"no list anywhere", kNoList, kNoList, kNoList, 3, Updater::kBlockListRejected, "",
       "block list could not be fetched type:4 code:404",
       "the block list pkg.exe.blocks could not be fetched (HTTP 404)"},
      {"lists that do not match the descriptor", kAltered, kAltered, kAltered, 3, Updater::kBlockListRejected, "",
       "does not match BlockListSha256",
       "the block list pkg.exe.blocks does not match the descriptor's BlockListSha256"},
      {"lists of another size", kOtherSize, kOtherSize, kOtherSize, 3, Updater::kBlockListRejected, "", "its Size is",
       "the block list pkg.exe.blocks describes 1966081 bytes, the descriptor's Size is \"1966080\""},
  };
  StartServers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto serve = [&](TempDir& root, Served served, const std::string& version) {
      const std::string descriptor = Package(3 * 1310720 / 2, version);
      std::string list = testsupport::BlockListOf(package);
      if (served == kOtherSize) list = testsupport::BlockListOf(package + "x");
      root.Write("lminstall.txt", descriptor + "Sha256=" + testsupport::Sha256Of(package) +
                                      "\r\nBlockList=pkg.exe.blocks\r\nBlockListSha256=" + testsupport::Sha256Of(list) +
                                      "\r\n");
      // One digest changed after the descriptor was published.
      if (served == kAltered) list.replace(list.size() - 65, 64, testsupport::Sha256Of("another block"));
      fs::remove(root.File("pkg.exe.blocks"));
      if (served != kNoList) root.Write("pkg.exe.blocks", list);
    };
    serve(httpsRoot, c.onHttps, "https");
    serve(httpRoot, c.onHttp, "http");
    serve(backupRoot, c.onBackup, "backup");
    const int logged = log.Count(c.logs);
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    Drain(200);
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, c.et);
    EXPECT_EQ(recorder.descriptors[0].ec, c.ec);
    EXPECT_EQ(recorder.descriptors[0].version, c.version);
    EXPECT_EQ(recorder.descriptors[0].md5, c.et == 0 ? Md5Of(package) : "");
    EXPECT_GT(log.Count(c.logs), logged);
    EXPECT_EQ(updater->Refusal(), c.refusal);
    if (c.et == 0) {
      EXPECT_TRUE(updater->Downloading() || !recorder.results.empty());
      ASSERT_NE(updater->PackageBlockList(), nullptr);
      EXPECT_EQ(updater->PackageBlockList()->BlockCount(), 2u);
      EXPECT_EQ(updater->PackageBlockList()->FileSize(), package.size());
      EXPECT_EQ(updater->PackageSha256(), testsupport::Sha256Of(package));
    } else {
      EXPECT_FALSE(updater->Downloading());
      EXPECT_TRUE(recorder.results.empty());
      EXPECT_EQ(updater->PackageBlockList(), nullptr);
    }
    updater->Stop();
    updater.reset();
  }
  // Each list was asked for beside its own descriptor only.
  EXPECT_EQ(Requests(https, "/pkg.exe.blocks"), 5);
  EXPECT_EQ(Requests(http, "/pkg.exe.blocks"), 4);
  EXPECT_EQ(Requests(backup, "/pkg.exe.blocks"), 3);
}

// The block list of a package above 19.7 GiB is longer than 1 MiB; what it may hold
// follows from the descriptor's Size, so such a package keeps its list, and a list one
// byte longer than its Size allows is still refused.
TEST_F(UpdaterTest, ABlockListIsAsLongAsItsPackageNeeds) {
  constexpr uint64_t kSize = 21ull << 30;  // 21 GiB: 17,203 blocks, a list of 1.07 MiB
  constexpr uint64_t kBlocks = (kSize + 1310720 - 1) / 1310720;
  std::string list = "lmxq-blocks 1\nhash sha256\nblock-size 1310720\nsize " + std::to_string(kSize) + "\ncount " +
                     std::to_string(kBlocks) + "\n";
  const std::string digest = testsupport::Sha256Of("block") + "\n";
  for (uint64_t i = 0; i < kBlocks; ++i) list += digest;
  ASSERT_GT(list.size(), 1024u * 1024u);
  // No engine may make a 21 GiB data file here: above the file-size limit the task ends
  // before any file is made, after the descriptor was taken.
  struct FileSizeLimit {
    FileSizeLimit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      struct rlimit small = saved;
      small.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1ull << 30);
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }
    struct rlimit saved {};
  } limit;
  StartServers();
  const struct {
    const char* name;
    std::string served;
    bool taken;
  } cases[] = {
      {"the list of a 21 GiB package", list, true},
      {"one byte more than its Size allows", list + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package(1000);
    const std::string descriptor =
        "[Install]\r\nUrl=" + packages.Url("/pkg.exe") + "\r\nSize=" + std::to_string(kSize) +
        "\r\nMd5=" + Md5Of(package) +
        "\r\nVersion=1\r\nBlockList=pkg.exe.blocks\r\nBlockListSha256=" + testsupport::Sha256Of(c.served) + "\r\n";
    for (TempDir* root : {&httpsRoot, &httpRoot, &backupRoot}) {
      root->Write("lminstall.txt", descriptor);
      root->Write("pkg.exe.blocks", c.served);
    }
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, c.taken ? 0 : 3);
    if (c.taken) {
      ASSERT_NE(updater->PackageBlockList(), nullptr);
      EXPECT_EQ(updater->PackageBlockList()->BlockCount(), kBlocks);
    } else {
      EXPECT_EQ(recorder.descriptors[0].ec, Updater::kBlockListRejected);
    }
    updater->Stop();
    updater.reset();
  }
}

TEST_F(UpdaterTest, MalformedBlockListKeysRefuseTheDescriptorUnfetched) {
  const std::string good = testsupport::Sha256Of("list");
  const struct {
    const char* name;
    std::string keys;
    const char* logs;
  } cases[] = {
      {"a name with a path", "BlockList=../pkg.exe.blocks\r\nBlockListSha256=" + good, "not a plain file name"},
      {"a name that is a URL", "BlockList=http://127.0.0.9/x\r\nBlockListSha256=" + good, "not a plain file name"},
      {"a list without its SHA-256", "BlockList=pkg.exe.blocks", "BlockListSha256 is not"},
      {"a SHA-256 without its list", "BlockListSha256=" + good, "not a plain file name"},
      {"a short SHA-256", "BlockList=pkg.exe.blocks\r\nBlockListSha256=" + good.substr(1), "BlockListSha256 is not"},
      {"a package SHA-256 that is not hex", "Sha256=" + std::string(64, 'g'), "Sha256 is not"},
  };
  StartServers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string descriptor = Package(1000) + c.keys + "\r\n";
    for (TempDir* root : {&httpsRoot, &httpRoot, &backupRoot}) root->Write("lminstall.txt", descriptor);
    const int logged = log.Count(c.logs);
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, 3);
    EXPECT_EQ(recorder.descriptors[0].ec, Updater::kBlockListRejected);
    EXPECT_EQ(log.Count(c.logs) - logged, 3);
    EXPECT_FALSE(updater->Downloading());
    updater->Stop();
    updater.reset();
  }
  for (const NginxServer* server : {&https, &http, &backup}) {
    for (const auto& r : server->Requests()) EXPECT_EQ(r.uri, "/lminstall.txt");
  }
}

TEST(UpdaterNames, BlockListUrlIsBesideTheDescriptor) {
  EXPECT_EQ(Updater::SiblingUrl("https://127.0.0.2:8443/lminstall.txt", "p.blocks"), "https://127.0.0.2:8443/p.blocks");
  EXPECT_EQ(Updater::SiblingUrl("http://h/a/b/lminstall.txt?v=1#top", "p.blocks"), "http://h/a/b/p.blocks");
  EXPECT_EQ(Updater::SiblingUrl("http://h", "p.blocks"), "http://h/p.blocks");
  EXPECT_EQ(Updater::SiblingUrl("http://h?x=/y", "p.blocks"), "http://h/p.blocks");
}

// A package that cannot be checked is never fetched, let alone run.
TEST_F(UpdaterTest, DescriptorWithoutAValidMd5IsDamaged) {
  StartServers();
  const std::string head = "[Install]\r\nUrl=" + packages.Url("/pkg.exe") + "\r\nSize=1000\r\nVersion=1\r\n";
  const std::string md5 = Md5Of("package");
  const struct {
    const char* name;
    std::string md5Line;
  } cases[] = {
      {"missing", ""},
      {"empty", "Md5=\r\n"},
      {"one digit short", "Md5=" + md5.substr(1) + "\r\n"},
      {"one digit more", "Md5=" + md5 + "0\r\n"},
      {"not hexadecimal", "Md5=" + md5.substr(1) + "g\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpsRoot.Write("lminstall.txt", head + c.md5Line);
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    Drain(200);
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, 3);
    EXPECT_EQ(recorder.descriptors[0].ec, Updater::kDescriptorDamaged);
    EXPECT_FALSE(updater->Downloading());
    EXPECT_EQ(Requests(packages, "/pkg.exe"), 0);
    updater->Stop();
    updater.reset();
  }
}

TEST(UpdaterNames, IdentificationTextAndDescriptorFileName) {
  EXPECT_EQ(Updater::IdentificationText(), "{\n   \"game\" : \"XQ_mini_downloader\",\n   \"type\" : 2\n}\n");
  EXPECT_EQ(Updater::DescriptorFilePath("/x/y", 0x1'8000'0001LL), "/x/y/xqinstall_-2147483647.ini");
  EXPECT_EQ(Updater::DescriptorFilePath("/x/y", 1765800000), "/x/y/xqinstall_1765800000.ini");
}

TEST_F(UpdaterTest, SslUrlIsDownloadedAndUrlNever) {
  StartServers();
  const std::string descriptor = Package(512 * 1024);
  httpsRoot.Write("pkg.exe", package);
  // "Url" names the package server, "SSLUrl" the HTTPS host.
  httpsRoot.Write("lminstall.txt", descriptor + "SSLUrl=" + https.Url("/pkg.exe") + "\r\n");
  Begin(Overlay());
  ASSERT_TRUE(RunUntil([&] { return !recorder.results.empty(); }));
  EXPECT_EQ(recorder.results[0].et, 0) << recorder.results[0].ec;
  EXPECT_EQ(Md5Of(ReadFile(packageDir.File("lminstaller.exe"))), Md5Of(package));
  EXPECT_GT(Requests(https, "/pkg.exe"), 0);
  EXPECT_EQ(Requests(packages, "/pkg.exe"), 0);
}

TEST_F(UpdaterTest, PlantedLinkAtTheDescriptorFileIsNotWrittenThrough) {
  StartServers();
  httpsRoot.Write("lminstall.txt", Package(1024));
  TempDir outside("updater-outside");
  const std::string precious = outside.Write("precious.txt", "keep me");
  // A link for every second the fetch may take.
  const time_t now = time(nullptr);
  std::vector<std::string> links;
  for (time_t t = now - 2; t < now + 60; ++t) {
    links.push_back(Updater::DescriptorFilePath(packageDir.Path(), t));
    ASSERT_EQ(::symlink(precious.c_str(), links.back().c_str()), 0);
  }
  Begin(Overlay());
  ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
  ASSERT_EQ(recorder.descriptors.size(), 1u);
  EXPECT_EQ(recorder.descriptors[0].et, 1);
  EXPECT_EQ(recorder.descriptors[0].ec, ELOOP);
  EXPECT_FALSE(updater->Downloading());
  EXPECT_EQ(ReadFile(precious), "keep me");
  int remaining = 0;
  for (const std::string& link : links) {
    struct stat st {};
    remaining += ::lstat(link.c_str(), &st) == 0;
    ::unlink(link.c_str());
  }
  // The one the fetch used is removed (the link itself, not its target).
  EXPECT_EQ(remaining, static_cast<int>(links.size()) - 1);
}

TEST_F(UpdaterTest, PackageDownloadReportsProgressThenSuccess) {
  // Slow enough for a few one-second progress reports.
  StartServers(512 * 1024);
  httpsRoot.Write("lminstall.txt", Package(4 * 1024 * 1024));
  // An installer left running from an earlier attempt's package is ended before success
  // is reported; a program of the same name in another folder is none of ours.
  const std::string staleInstaller = packageDir.File("lminstaller.exe");
  fs::copy_file("/bin/sleep", staleInstaller);
  ChildProcess running;
  ASSERT_TRUE(running.Start({staleInstaller, "60"}));
  TempDir elsewhere("updater-elsewhere");
  const std::string unrelated = elsewhere.File("lminstaller.exe");
  fs::copy_file("/bin/sleep", unrelated);
  ChildProcess bystander;
  ASSERT_TRUE(bystander.Start({unrelated, "60"}));
  // The download replaces the old package file.
  ASSERT_TRUE(RunUntil([&] { return FindProcessByPath(staleInstaller) != 0 && FindProcessByPath(unrelated) != 0; }));
  fs::remove(staleInstaller);
  // The spare list is read when the download starts, not when the driver is made.
  NetworkConfig::Instance().spareAddresses = "127.0.0.9";
  Begin(Overlay());
  NetworkConfig::Instance().spareAddresses = "127.0.0.4;127.0.0.5";
  ASSERT_TRUE(RunUntil([&] { return !recorder.results.empty(); }, 60000));
  ASSERT_EQ(recorder.results.size(), 1u);
  EXPECT_EQ(recorder.results[0].et, 0) << recorder.results[0].ec;
  EXPECT_EQ(recorder.results[0].ec, 0);
  EXPECT_EQ(recorder.results[0].message, "");
  EXPECT_EQ(Md5Of(ReadFile(packageDir.File("lminstaller.exe"))), Md5Of(package));
  EXPECT_FALSE(updater->Downloading());
  ASSERT_GE(recorder.progress.size(), 1u);
  uint64_t last = 0;
  for (const auto& p : recorder.progress) {
    EXPECT_EQ(p[0], package.size());
    EXPECT_GE(p[1], last);
    last = p[1];
  }
  int spareRequests = 0;
  for (int i = 4; i <= 13; ++i) spareRequests += packages.CountRequests("127.0.0." + std::to_string(i));
  EXPECT_GT(spareRequests, 0);
  // Ended by a signal, long before its 60 seconds.
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(running.Wait(10000), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::seconds(8));
  EXPECT_NE(FindProcessByPath(unrelated), 0);
  // A progress report that arrives after the end changes nothing.
  const int calls = recorder.calls;
  Updater::OnDownloadProgressReport(updater->HelperId(), 10, 5, 1);
  Drain(200);
  EXPECT_EQ(recorder.calls, calls);
}

TEST_F(UpdaterTest, DownloadFailureIsReportedWithTheFailureText) {
  StartServers();
  httpsRoot.Write("lminstall.txt", Package(256 * 1024));
  // The data file cannot be created: the engine ends the task at once.
  fs::create_directory(packageDir.File("lminstaller.exe.lmdt"));
  Begin(Overlay());
  ASSERT_TRUE(RunUntil([&] { return !recorder.results.empty(); }, 60000));
  Drain(200);
  ASSERT_EQ(recorder.results.size(), 1u);
  EXPECT_NE(recorder.results[0].et, 0);
  EXPECT_EQ(recorder.results[0].message, "安装失败");
  EXPECT_FALSE(updater->Downloading());
  EXPECT_FALSE(fs::exists(packageDir.File("lminstaller.exe")));
}

// An "access denied" or "not permitted" failure of the package download restarts it once
// without a word; the second such failure, and any other failure, is reported.
TEST_F(UpdaterTest, AccessDeniedDownloadIsRestartedOnceSilently) {
  const struct {
    int32_t ec;
    bool restarted;
  } cases[] = {{EACCES, true}, {EPERM, true}, {ENOENT, false}};
  StartServers(256 * 1024);
  const std::string descriptor = Package(8 * 1024 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ec);
    httpsRoot.Write("lminstall.txt", descriptor);
    recorder = Recorder();
    Begin(Overlay());
    ASSERT_TRUE(RunUntil([&] { return !recorder.progress.empty(); }));
    const std::string finalPath = packageDir.File("lminstaller.exe");
    Updater::OnDownloadCompleteReport(updater->HelperId(), 1, c.ec);
    Drain(300);
    if (c.restarted) {
      EXPECT_TRUE(recorder.results.empty());
      EXPECT_TRUE(updater->Downloading());
      EXPECT_NE(CDownloadTaskQueue::Instance().FindTaskByPath(finalPath), nullptr);
      Updater::OnDownloadCompleteReport(updater->HelperId(), 1, c.ec);
      Drain(300);
    }
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].et, 1);
    EXPECT_EQ(recorder.results[0].ec, c.ec);
    EXPECT_EQ(recorder.results[0].message, "安装失败");
    EXPECT_FALSE(updater->Downloading());
    EXPECT_EQ(CDownloadTaskQueue::Instance().FindTaskByPath(finalPath), nullptr);
    updater->Stop();
    updater.reset();
  }
}

TEST_F(UpdaterTest, NothingIsReportedAfterStop) {
  const struct {
    const char* name;
    bool duringDownload;
  } cases[] = {{"while the descriptor is fetched", false}, {"while the package downloads", true}};
  StartServers(256 * 1024);
  const std::string descriptor = Package(8 * 1024 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpsRoot.Write("lminstall.txt", descriptor);
    httpsRoot.Write("slow/lminstall.txt", descriptor);
    recorder = Recorder();
    // The slow path answers the descriptor one byte a second.
    Begin(Overlay("", c.duringDownload ? "/lminstall.txt" : "/slow/lminstall.txt"));
    if (c.duringDownload) {
      ASSERT_TRUE(RunUntil([&] { return !recorder.progress.empty(); }));
    } else {
      Drain(800);
      EXPECT_EQ(recorder.calls, 0);
    }
    const int calls = recorder.calls;
    const std::string finalPath = packageDir.File("lminstaller.exe");
    const uint64_t helperId = updater->HelperId();
    updater->Stop();
    updater.reset();
    // A report for the stopped driver finds no helper.
    const int failedPosts = log.Count("[UM] post message failed");
    Updater::OnDownloadProgressReport(helperId, 10, 5, 1);
    Updater::OnDownloadCompleteReport(helperId, 0, 0);
    EXPECT_EQ(log.Count("[UM] post message failed") - failedPosts, 2);
    EXPECT_EQ(CDownloadTaskQueue::Instance().FindTaskByPath(finalPath), nullptr);
    // Engine ticks and late answers come and go; nobody is told anything.
    Drain(2500);
    EXPECT_EQ(recorder.calls, calls);
    EXPECT_FALSE(fs::exists(finalPath));
  }
}

// Plain-HTTP descriptors with a public key configured.
class UpdaterSignatureTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    std::string error;
    ASSERT_TRUE(key.Create(keyDir.Path(), error)) << error;
    ASSERT_TRUE(wrongKey.Create(wrongKeyDir.Path(), error)) << error;
  }
  TempDir keyDir{"updater-key"}, wrongKeyDir{"updater-key2"};
  Ed25519Key key, wrongKey;
};

TEST_F(UpdaterSignatureTest, PlainHttpDescriptorsNeedAValidSignature) {
  enum Served { kNone, kDescriptor, kSigned, kWronglySigned, kRedirectToHttp, kOneSlashRedirectToHttp };
  const struct {
    const char* name;
    bool withKey;
    Served onHttps, onHttp, onBackup;
    int32_t et, ec;
    std::string version;
    int warnings;
  } cases[] = {
      {"valid signature on HTTP", true, kNone, kSigned, kNone, 0, 0, "http", 0},
      {"bad signature falls through", true, kNone, kWronglySigned, kSigned, 0, 0, "backup", 0},
      {"missing signatures everywhere", true, kNone, kDescriptor, kDescriptor, 3, Updater::kSignatureRejected, "", 0},
      {"HTTPS needs none", true, kDescriptor, kDescriptor, kNone, 0, 0, "https", 0},
      {"redirect from HTTPS to HTTP needs one", true, kRedirectToHttp, kDescriptor, kDescriptor, 3,
       Updater::kSignatureRejected, "", 0},
      // libcurl reads "http:/host" as "http://host": the scheme fetched counts, not the text.
      {"one-slash redirect to HTTP needs one", true, kOneSlashRedirectToHttp, kDescriptor, kDescriptor, 3,
       Updater::kSignatureRejected, "", 0},
      {"without a key HTTP is taken, with a warning", false, kNone, kDescriptor, kNone, 0, 0, "http", 1},
  };
  StartServers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base =
        "[Install]\r\nUrl=" + packages.Url("/pkg.exe") + "\r\nSize=1000\r\nMd5=" + Md5Of("any") + "\r\n";
    auto serve = [&](TempDir& root, Served served, const std::string& version) {
      for (const char* f : {"lminstall.txt", "lminstall.txt.sig"}) fs::remove(root.File(f));
      const std::string text = base + "Version=" + version + "\r\n";
      if (served == kNone) return;
      if (served == kRedirectToHttp || served == kOneSlashRedirectToHttp) return;
      root.Write("lminstall.txt", text);
      if (served == kSigned) root.Write("lminstall.txt.sig", key.Sign(text, keyDir.Path()) + "\n");
      if (served == kWronglySigned) root.Write("lminstall.txt.sig", wrongKey.Sign(text, wrongKeyDir.Path()));
    };
    serve(httpsRoot, c.onHttps, "https");
    serve(httpRoot, c.onHttp, "http");
    serve(backupRoot, c.onBackup, "backup");
    const std::string httpsConfig = https.options.extraServerConfig;
    if (c.onHttps == kRedirectToHttp || c.onHttps == kOneSlashRedirectToHttp) {
      https.Stop();
      if (c.onHttps == kRedirectToHttp) https.options.redirects = {{"/lminstall.txt", http.Url("/lminstall.txt")}};
      if (c.onHttps == kOneSlashRedirectToHttp) {
        const std::string oneSlash = "http:/" + http.Url("/lminstall.txt").substr(7);
        https.options.extraServerConfig +=
            "location = /lminstall.txt { add_header Location \"" + oneSlash + "\" always; return 302; }\n";
      }
      std::string error;
      ASSERT_TRUE(https.Start(error)) << error;
    }
    const int warningsBefore = log.Count("without a signature check");
    recorder = Recorder();
    Begin(Overlay(c.withKey ? key.publicKeyFile : ""));
    ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
    Drain(200);
    ASSERT_EQ(recorder.descriptors.size(), 1u);
    EXPECT_EQ(recorder.descriptors[0].et, c.et);
    EXPECT_EQ(recorder.descriptors[0].ec, c.ec);
    EXPECT_EQ(recorder.descriptors[0].version, c.version);
    EXPECT_EQ(updater->Downloading(), c.et == 0);
    EXPECT_EQ(log.Count("without a signature check") - warningsBefore, c.warnings);
    updater->Stop();
    updater.reset();
    if (c.onHttps == kRedirectToHttp || c.onHttps == kOneSlashRedirectToHttp) {
      https.Stop();
      https.options.redirects.clear();
      https.options.extraServerConfig = httpsConfig;
      std::string error;
      ASSERT_TRUE(https.Start(error)) << error;
    }
  }
}

TEST_F(UpdaterSignatureTest, UnusableKeyRefusesPlainHttpDescriptors) {
  StartServers();
  const std::string text = "[Install]\r\nUrl=" + packages.Url("/pkg.exe") + "\r\nVersion=1\r\n";
  for (TempDir* root : {&httpRoot, &backupRoot}) {
    root->Write("lminstall.txt", text);
    root->Write("lminstall.txt.sig", key.Sign(text, keyDir.Path()));
  }
  Begin(Overlay("no-such-key"));
  ASSERT_TRUE(RunUntil([&] { return !recorder.descriptors.empty(); }));
  ASSERT_EQ(recorder.descriptors.size(), 1u);
  EXPECT_EQ(recorder.descriptors[0].et, 3);
  EXPECT_EQ(recorder.descriptors[0].ec, Updater::kSignatureRejected);
  EXPECT_EQ(log.Count("descriptor_pubkey unusable"), 2);
  // A signature nobody waits for (a late or forged answer) starts nothing.
  Updater::OnSignatureResponse(reinterpret_cast<void*>(static_cast<uintptr_t>(updater->HelperId())),
                               key.Sign(text, keyDir.Path()), 0, 0);
  Drain(200);
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_FALSE(updater->Downloading());
}

}  // namespace
