// An Ed25519 key pair made with the openssl command-line tool at test time, and
// detached signatures in the form descriptors carry them (base64 of the 64 bytes),
// also made by the openssl tool.
#pragma once

#include <string>

namespace testsupport {

struct Ed25519Key {
  std::string privateKeyFile;   // PEM
  std::string publicKeyFile;    // PEM
  std::string publicKeyBase64;  // the body of the public PEM (DER, base64, one line)

  // Writes both key files into `dir`. False with a message when openssl fails.
  bool Create(const std::string& dir, std::string& error);
  // Base64 signature over `message` (empty when openssl fails). `scratchDir` holds the
  // temporary files.
  std::string Sign(const std::string& message, const std::string& scratchDir) const;
};

// Base64 of `bytes` on one line.
std::string Base64(const std::string& bytes);

}  // namespace testsupport
