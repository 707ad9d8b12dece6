// Ed25519 test keys and signatures through the openssl command-line tool.
#include "tests/support/Ed25519Key.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "commonlib/platform/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

namespace {

// Makes keys and signatures by running openssl on files and turns the results into one-line
// base64. Create must succeed before Sign, which reads the private key from the path Create
// stored. PemBody drops the dashed marker lines and joins the rest.
std::string PemBody(const std::string& pem) {
  std::istringstream in(pem);
  std::string line, body;
  while (std::getline(in, line)) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  return body;
}

}  // namespace

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each group of up to three bytes, plus a null: a
  // 64-byte signature needs 4 * 22 + 1 = 89, and the resize leaves 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool Ed25519Key::Create(const std::string& dir, std::string& error) {
  privateKeyFile = dir + "/ed25519.key.pem";
  publicKeyFile = dir + "/ed25519.pub.pem";
  const std::string log = dir + "/openssl-keys.log";
  if (RunProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", privateKeyFile}, log) != 0 ||
      RunProgram({"openssl", "pkey", "-in", privateKeyFile, "-pubout", "-out", publicKeyFile}, log) != 0) {
    error = "openssl could not make an Ed25519 key: " + ReadFile(log);
    return false;
  }
  publicKeyBase64 = PemBody(ReadFile(publicKeyFile));
  return !publicKeyBase64.empty();
}

std::string Ed25519Key::Sign(const std::string& message, const std::string& scratchDir) const {
  const std::string in = scratchDir + "/to-sign.bin";
  const std::string out = scratchDir + "/signature.bin";
  // The temporary stream ends with this statement, which flushes the message before openssl reads
  // it.
  std::ofstream(in, std::ios::binary) << message;
  // -rawin passes the message itself, not a digest, because Ed25519 does its own hashing.
  if (RunProgram({"openssl", "pkeyutl", "-sign", "-inkey", privateKeyFile, "-rawin", "-in", in, "-out", out},
                 scratchDir + "/openssl-sign.log") != 0)
    return "";
  return Base64(ReadFile(out));
}

}  // namespace testsupport
