// SHA-256 over OpenSSL's EVP interface, fed in pieces: the block list's per-block
// digests, and a whole file's digest hashed as it lands.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  void Update(const void* data, size_t length);
  // The digest of everything fed since the start or the last Finish, which starts over;
  // false when OpenSSL failed.
  bool Finish(Digest& digest);
  // As Finish, in lower-case hex; "" when OpenSSL failed.
  std::string FinishHex();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  bool Restart();

  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  bool ready_ = false;
};
