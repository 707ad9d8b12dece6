// lmxq-publish, the operator's tool, run as a program: the key it prints is accepted
// by the installer's check, the descriptor it writes is read by the installer's profile
// reader with the package's size and MD5, and it refuses what would break a deployment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Updater/DescriptorSignature.h"
#include "commonlib/platform/Process.h"
#include "commonlib/platform/ProfileReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

const char* const kTool = LMXQ_SOURCE_DIR "/tools/lmxq-publish/lmxq-publish";

// Gives each test its own temporary folder with a package, and runs the real tool as a child
// process. Tests judge a run by its exit code, by the captured text and by the files left in the
// output folder.
class PublishTest : public testing::Test {
 protected:
  void SetUp() override {
    package_ = temp_.File("lminstaller.exe");
    // 300000 bytes plus the three of "end" make 300003, the Size the tests expect.
    std::ofstream(package_, std::ios::binary) << std::string(300000, 'p') << "end";
  }

  // Runs the tool; its standard output and error are in Output().
  int Publish(std::vector<std::string> args) {
    // args is a copy, so putting the tool's path in front leaves the caller's vector as it was and
    // the same list can be run again.
    args.insert(args.begin(), kTool);
    return testsupport::RunProgram(args, temp_.File("tool.log"));
  }
  std::string Output() const { return ReadFile(temp_.File("tool.log")); }

  std::string Www() const { return temp_.File("www"); }
  std::string Descriptor() const { return Www() + "/lminstall.txt"; }
  std::string Field(const std::string& key) const {
    // The default text tells a key that is missing from one that is present but empty.
    return platform::GetPrivateProfileString("Install", key, "<absent>", 2048, Descriptor());
  }

  // The descriptor_pubkey line keygen prints.
  std::string Keygen(const std::string& dir) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns a string.
    EXPECT_EQ(Publish({"keygen", dir}), 0) << Output();
    std::istringstream lines(Output());
    std::string line;
    const std::string prefix = "descriptor_pubkey = ";
    while (std::getline(lines, line)) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    // Without a matching line the result is empty; a caller that goes on to use the key has to
    // check for that first.
    return "";
  }

  TempDir temp_{"publish"};
  std::string package_;
};

TEST_F(PublishTest, DescriptorNamesThePackageAndItsSignatureChecksWithThePrintedKey) {
  const std::string pubkey = Keygen(temp_.File("keys"));
  ASSERT_FALSE(pubkey.empty()) << Output();
  // The private key must be readable and writable by its owner and closed to everyone else. The
  // mask keeps just the nine permission bits for the comparison.
  EXPECT_EQ(fs::status(temp_.File("keys/descriptor-key.pem")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(Publish({"descriptor", "--package", package_, "--url", "http://127.0.0.1:8080/lminstaller.exe", "--ssl-url",
                     "https://127.0.0.1/lminstaller.exe", "--cdn-host", "cdn.lmxq.test", "--cdn-min-speed", "51200",
                     "--version", "2.3.4.5", "--sign", temp_.File("keys/descriptor-key.pem"), "--out", Www()}),
            0)
      << Output();
  EXPECT_EQ(Field("Size"), "300003");
  EXPECT_EQ(Field("Md5"), testsupport::Md5Of(ReadFile(package_)));
  EXPECT_EQ(Field("Url"), "http://127.0.0.1:8080/lminstaller.exe");
  EXPECT_EQ(Field("SSLUrl"), "https://127.0.0.1/lminstaller.exe");
  EXPECT_EQ(Field("ThirdCDNHost"), "cdn.lmxq.test");
  EXPECT_EQ(Field("ThirdCDNMinSpeed"), "51200");
  EXPECT_EQ(Field("Version"), "2.3.4.5");

  // Both forms of the key the setting takes: the printed line and the PEM file.
  const std::string text = ReadFile(Descriptor());
  const std::string signature = ReadFile(Descriptor() + ".sig");
  // The loop runs the same two checks for the key as text and for the key as a path, so both forms
  // must lead to the same public key.
  for (const std::string& key : {pubkey, temp_.File("keys/descriptor-pub.pem")}) {
    DescriptorSignature check(key);
    ASSERT_TRUE(check.Problem().empty()) << check.Problem();
    EXPECT_TRUE(check.Verify(text, signature)) << key;
    // One added newline must spoil the signature: it covers the exact bytes of the descriptor, so
    // a file that is edited or has its line ends converted after signing no longer passes.
    EXPECT_FALSE(check.Verify(text + "\n", signature)) << key;
  }

  // Optional keys left out are absent, not empty; the keys an older installer knows come
  // first, as they always did.
  ASSERT_EQ(
      Publish({"descriptor", "--package", package_, "--url", "http://127.0.0.1/p.exe", "--out", temp_.File("bare")}), 0)
      << Output();
  const std::string bare = ReadFile(temp_.File("bare/lminstall.txt"));
  const std::string content = ReadFile(package_);
  // The whole text is compared, not single fields, so an extra key, a changed order or a missing
  // final newline fails here as well.
  EXPECT_EQ(bare, "[Install]\nSize=300003\nMd5=" + testsupport::Md5Of(content) +
                      "\nUrl=http://127.0.0.1/p.exe\nSha256=" + testsupport::Sha256Of(content) +
                      "\nBlockList=lminstaller.exe.blocks\nBlockListSha256=" +
                      testsupport::Sha256Of(ReadFile(temp_.File("bare/lminstaller.exe.blocks"))) + "\n");
  EXPECT_FALSE(fs::exists(temp_.File("bare/lminstall.txt.sig")));
}

// The block list holds the SHA-256 of every 1.25 MiB block, the last one shorter, in the
// documented layout; the descriptor names it with its SHA-256, so the signature covers it.
TEST_F(PublishTest, BlockListHoldsEveryBlocksSha256AndTheDescriptorNamesIt) {
  // 1.25 * 1024 * 1024 = 1310720 bytes. The sizes below sit on the edges of this value: nothing,
  // one byte, exactly one block, and two blocks with five bytes over.
  constexpr uint64_t kBlock = 1310720;
  const struct {
    const char* name;
    uint64_t size;
  } cases[] = {
      {"empty package", 0},
      {"one short block", 1},
      {"exactly one block", kBlock},
      {"two blocks and a short one", 2 * kBlock + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = testsupport::PatternBytes(0, c.size);
    testsupport::WriteFile(package_, bytes);
    // The rounds share one output folder and each has a different package, so --force is needed to
    // replace the descriptor of the round before. Three jobs must still give the hashes in block
    // order.
    ASSERT_EQ(Publish({"descriptor", "--package", package_, "--url", "http://127.0.0.1/p.exe", "--jobs", "3", "--force",
                       "--out", Www()}),
              0)
        << Output();
    // The count is the size divided by the block size, rounded up. For 2621445 bytes it is
    // (2621445 + 1310719) / 1310720 = 3, for exactly one block it is 1, and for an empty package
    // 0.
    std::string expected = "lmxq-blocks 1\nhash sha256\nblock-size 1310720\nsize " + std::to_string(c.size) +
                           "\ncount " + std::to_string((c.size + kBlock - 1) / kBlock) + "\n";
    // substr stops at the end of the string, so the last round hashes just the remaining bytes,
    // five in the largest case. An empty package never enters the loop and its list ends after the
    // header.
    for (uint64_t at = 0; at < c.size; at += kBlock) expected += testsupport::Sha256Of(bytes.substr(at, kBlock)) + "\n";
    const std::string list = ReadFile(Www() + "/lminstaller.exe.blocks");
    EXPECT_EQ(list, expected);
    EXPECT_EQ(Field("BlockList"), "lminstaller.exe.blocks");
    EXPECT_EQ(Field("BlockListSha256"), testsupport::Sha256Of(list));
    EXPECT_EQ(Field("Sha256"), testsupport::Sha256Of(bytes));
    EXPECT_EQ(Field("Md5"), testsupport::Md5Of(bytes));
  }
}

TEST_F(PublishTest, NoBlocksWritesNeitherTheListNorItsKeys) {
  ASSERT_EQ(
      Publish({"descriptor", "--package", package_, "--url", "http://127.0.0.1/p.exe", "--no-blocks", "--out", Www()}),
      0)
      << Output();
  EXPECT_FALSE(fs::exists(Www() + "/lminstaller.exe.blocks"));
  EXPECT_EQ(Field("BlockList"), "<absent>");
  EXPECT_EQ(Field("BlockListSha256"), "<absent>");
  // The hash of the whole package does not depend on the block list and stays in the descriptor
  // without it.
  EXPECT_EQ(Field("Sha256"), testsupport::Sha256Of(ReadFile(package_)));
}

TEST_F(PublishTest, ADifferentDescriptorIsReplacedOnlyWithForce) {
  // The later calls reuse this list. The URL is its element 4, which the unsigned run below
  // replaces by index, so the order of these arguments matters.
  const std::vector<std::string> first = {"descriptor", "--package", package_, "--url", "http://127.0.0.1/a.exe",
                                          "--out",      Www()};
  ASSERT_EQ(Publish(first), 0) << Output();
  const std::string published = ReadFile(Descriptor());
  // The same descriptor again is no change and is allowed.
  EXPECT_EQ(Publish(first), 0) << Output();

  // Adds 15 bytes, so the same arguments now describe a different package and would produce a
  // different descriptor.
  std::ofstream(package_, std::ios::app) << "a newer package";
  EXPECT_EQ(Publish(first), 1);
  EXPECT_NE(Output().find("--force"), std::string::npos) << Output();
  // The refusal must come before anything is written: the descriptor already published stays byte
  // for byte as it was.
  EXPECT_EQ(ReadFile(Descriptor()), published);

  Keygen(temp_.File("keys"));
  std::vector<std::string> forced = first;
  forced.insert(forced.end(), {"--force", "--sign", temp_.File("keys/descriptor-key.pem")});
  ASSERT_EQ(Publish(forced), 0) << Output();
  // 300003 + 15 = 300018, so the forced run has read the grown package.
  EXPECT_EQ(Field("Size"), std::to_string(300003 + 15));
  EXPECT_TRUE(fs::exists(Descriptor() + ".sig"));
  // Every file to upload is named, the block list included.
  EXPECT_NE(Output().find("upload: lminstall.txt, lminstall.txt.sig, lminstaller.exe.blocks into the folder of "
                          "every descriptor URL; the package to http://127.0.0.1/a.exe"),
            std::string::npos)
      << Output();

  // Republished unsigned: the old signature would only make the installer refuse it.
  std::vector<std::string> unsigned_ = first;
  unsigned_.push_back("--force");
  // A different URL changes the descriptor itself, so this run really replaces the signed one.
  unsigned_[4] = "http://127.0.0.1/b.exe";
  ASSERT_EQ(Publish(unsigned_), 0) << Output();
  EXPECT_FALSE(fs::exists(Descriptor() + ".sig"));
}

TEST_F(PublishTest, KeygenKeepsAnExistingKeyPairWithoutForce) {
  const std::string first = Keygen(temp_.File("keys"));
  const std::string before = ReadFile(temp_.File("keys/descriptor-key.pem"));
  // A refused run must leave the private key untouched: a new pair would no longer match the
  // public key already printed for the first one.
  EXPECT_EQ(Publish({"keygen", temp_.File("keys")}), 1);
  EXPECT_EQ(ReadFile(temp_.File("keys/descriptor-key.pem")), before);
  EXPECT_EQ(Publish({"keygen", "--force", temp_.File("keys")}), 0) << Output();
  // With --force a fresh key is generated, not the old one written again.
  EXPECT_NE(ReadFile(temp_.File("keys/descriptor-key.pem")), before);
}

TEST_F(PublishTest, BadArgumentsPublishNothing) {
  // Each row holds the arguments added to a valid call, the exit code and a piece of the message.
  // In these rows, code 2 goes with a value that is not a number and with a missing --url; a value
  // that can be read but is refused gives 1. The version with a line break would otherwise start a
  // section of its own in the descriptor.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"--url", "ftp://127.0.0.1/p.exe"}, 1, "--url must be"},
      {{"--url", "http://"}, 1, "--url must be"},
      {{"--url", "http://127.0.0.1/p.exe", "--ssl-url", "http://127.0.0.1/p.exe"}, 1, "--ssl-url must be"},
      {{"--url", "http://127.0.0.1/p.exe", "--cdn-min-speed", "-1"}, 1, "--cdn-min-speed"},
      {{"--url", "http://127.0.0.1/p.exe", "--cdn-min-speed", "fast"}, 2, "invalid int"},
      {{"--url", "http://127.0.0.1/p.exe", "--version", "1\n[Other]"}, 1, "one line"},
      {{"--url", "http://127.0.0.1/p.exe", "--sign", "/no/such/key.pem"}, 1, "openssl"},
      {{"--url", "http://127.0.0.1/p.exe", "--jobs", "0"}, 1, "--jobs"},
      {{}, 2, "--url"},
  };
  for (const Case& c : cases) {
    // The package and the output folder are good, so a failure comes from the arguments of the
    // row.
    std::vector<std::string> args = {"descriptor", "--package", package_, "--out", Www()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Publish(args), c.exitCode) << Output();
    EXPECT_NE(Output().find(c.says), std::string::npos) << Output();
    // The rows share the output folder, so a descriptor left by one of them would make the
    // following rows fail too.
    EXPECT_FALSE(fs::exists(Descriptor())) << Output();
  }
  EXPECT_EQ(Publish({"descriptor", "--package", temp_.File("missing.exe"), "--url", "http://127.0.0.1/p.exe", "--out",
                     Www()}),
            1);
  EXPECT_NE(Output().find("no package file"), std::string::npos) << Output();

  // The list's name goes into a URL beside the descriptor's as it is.
  const std::string spaced = temp_.Write("my package.exe", "p");
  // The space in the package name would be carried into the name of the block list, so the call is
  // refused. The same package passes below with --no-blocks, where no such file is named.
  EXPECT_EQ(Publish({"descriptor", "--package", spaced, "--url", "http://127.0.0.1/p.exe", "--out", Www()}), 1);
  EXPECT_NE(Output().find("--no-blocks"), std::string::npos) << Output();
  // This has to be checked before the next call, which succeeds and writes to the same folder.
  EXPECT_FALSE(fs::exists(Descriptor()));
  EXPECT_EQ(
      Publish({"descriptor", "--package", spaced, "--url", "http://127.0.0.1/p.exe", "--no-blocks", "--out", Www()}), 0)
      << Output();
}

}  // namespace
