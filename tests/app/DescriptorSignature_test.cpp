// The Ed25519 check of plain-HTTP descriptors: every form of the key setting, and
// signatures made by the openssl tool that must verify, or not.
#include "app/Updater/DescriptorSignature.h"

#include <gtest/gtest.h>

#include "commonlib/platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Ed25519Key.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::Base64;
using testsupport::Ed25519Key;
using testsupport::TempDir;

// Each test gets two fresh key pairs in separate directories. The first signs the descriptor; the
// second supplies a well-formed signature that must still be refused. Creation sits in SetUp
// because fatal assertions cannot be used in a constructor.
class DescriptorSignatureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(key.Create(dir.Path(), error)) << error;
    ASSERT_TRUE(other.Create(otherDir.Path(), error)) << error;
    signature = key.Sign(kDescriptor, dir.Path());
    ASSERT_FALSE(signature.empty());
  }

  // The signature covers these exact bytes, CRLF line ends included, so a changed text needs a new
  // signature.
  static constexpr const char* kDescriptor = "[Install]\r\nUrl=http://127.0.0.1/lminstaller.exe\r\nVersion=1.0\r\n";
  TempDir dir{"sig"};
  TempDir otherDir{"sig2"};
  Ed25519Key key;
  Ed25519Key other;
  std::string signature;
};

TEST_F(DescriptorSignatureTest, KeySettingForms) {
  std::string der;
  ASSERT_TRUE(DescriptorSignature::DecodeBase64(key.publicKeyBase64, der));
  // Keeps the subtraction below from wrapping around on a short key.
  ASSERT_GT(der.size(), 32u);
  const std::string raw = der.substr(der.size() - 32);  // an Ed25519 key's DER ends with the raw key
  // A readable public key in PEM form, but for P-256, so the algorithm itself has to be checked
  // and not just whether the file parses.
  const std::string ecKey = dir.File("ec.pub.pem");
  ASSERT_EQ(testsupport::RunProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                     "-out", dir.File("ec.key.pem")}),
            0);
  ASSERT_EQ(testsupport::RunProgram({"openssl", "pkey", "-in", dir.File("ec.key.pem"), "-pubout", "-out", ecKey}), 0);
  // An empty or blank setting means no key is configured, which is not a problem to report. A
  // setting that is present but cannot be used must count as configured, or a mistyped key would
  // look like none.
  const struct {
    const char* name;
    std::string setting;
    bool configured;
    bool usable;
  } cases[] = {
      {"empty", "", false, false},
      {"blank", "   ", false, false},
      {"PEM file path", key.publicKeyFile, true, true},
      {"base64 DER on one line", key.publicKeyBase64, true, true},
      // Built by append: GCC 12 at -O3 reports a false -Wrestrict in " " + std::string&&.
      {"base64 of the raw 32 bytes", std::string(" ").append(Base64(raw)).append(" "), true, true},
      {"missing file", dir.File("absent.pem"), true, false},
      {"not base64", "not a key!", true, false},
      {"base64 of something else", Base64("hello world, this is no key at all"), true, false},
      {"another algorithm", ecKey, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptorSignature check(c.setting);
    EXPECT_EQ(check.Configured(), c.configured);
    // Problem text is expected exactly when a key is configured and unusable: "missing file" must
    // give one, "blank" must not.
    EXPECT_EQ(check.Problem().empty(), !c.configured || c.usable) << check.Problem();
    // Without a usable key even the genuine signature is refused, configured or not.
    EXPECT_EQ(check.Verify(kDescriptor, signature), c.usable);
  }
  // A raw key whose base64 text begins with "/" is a key, not a file name.
  const std::string slashFirst = Base64(std::string("\xfc") + std::string(31, '\x01'));
  // The first six bits of 0xfc are all ones, value 63, which base64 writes as "/". The check keeps
  // the case meaningful if the sample bytes change.
  ASSERT_EQ(slashFirst[0], '/');
  DescriptorSignature slashKey(slashFirst);
  EXPECT_TRUE(slashKey.Problem().empty()) << slashKey.Problem();
}

// Line breaks inside the base64 signature are tolerated, but a byte added to the descriptor is
// not.
TEST_F(DescriptorSignatureTest, OnlyTheSignatureOfExactlyThisDescriptorVerifies) {
  std::string bytes;
  ASSERT_TRUE(DescriptorSignature::DecodeBase64(signature, bytes));
  ASSERT_EQ(bytes.size(), 64u);
  // The changed bytes are encoded again, so length and base64 stay valid and only the signature
  // check itself can refuse them.
  std::string flipped = bytes;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  const std::string text = kDescriptor;
  const struct {
    const char* name;
    std::string message;
    std::string signature;
    bool valid;
  } cases[] = {
      {"as signed", text, signature, true},
      {"with a line end", text, signature + "\n", true},
      {"wrapped over lines", text, signature.substr(0, 40) + "\r\n" + signature.substr(40), true},
      {"one bit flipped", text, Base64(flipped), false},
      {"63 bytes", text, Base64(bytes.substr(0, 63)), false},
      {"raw bytes instead of base64", text, bytes, false},
      {"empty", text, "", false},
      {"descriptor changed", text + "Md5=00\r\n", signature, false},
      {"another key's signature", text, other.Sign(text, otherDir.Path()), false},
  };
  // One object serves all rows, so verifying must work repeatedly on the same loaded key.
  DescriptorSignature check(key.publicKeyFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check.Verify(c.message, c.signature), c.valid);
  }
}

}  // namespace
