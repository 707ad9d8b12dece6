// MD5 digest over OpenSSL EVP (see MD5.h).
#include "commonlib/util/MD5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iostream>

struct MD5::Context {
  Context() : ctx(EVP_MD_CTX_new()) {
    // Allocation or a provider without MD5 leaves `ctx` null; update() then feeds nothing and
    // finalize() yields the all-zero digest, which never matches a real checksum.
    if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~Context() { EVP_MD_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  EVP_MD_CTX* ctx;
};

MD5::MD5() : context_(std::make_unique<Context>()) {}

MD5::MD5(const void* data, size_t length) : MD5() {
  update(data, length);
  finalize();
}

MD5::MD5(FILE* stream) : MD5() {
  if (stream) {
    unsigned char chunk[1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), stream)) > 0) update(chunk, got);
    std::fclose(stream);
  }
  finalize();
}

MD5::~MD5() = default;

void MD5::update(const void* data, size_t length) {
  if (finalized_) {
    std::cout << "MD5::update:  Can't update a finalized digest!" << std::endl;
    return;
  }
  if (context_->ctx && length > 0) EVP_DigestUpdate(context_->ctx, data, length);
}

void MD5::finalize() {
  if (finalized_) {
    std::cout << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  unsigned int size = 0;
  if (context_->ctx) EVP_DigestFinal_ex(context_->ctx, digest_, &size);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hexText_[2 * i] = kHex[digest_[i] >> 4];
    hexText_[2 * i + 1] = kHex[digest_[i] & 0x0F];
  }
  hexText_[32] = '\0';
  finalized_ = true;
}

std::string MD5::hex_digest() {
  if (!finalized_) {
    std::cout << "MD5::hex_digest:  Can't get digest if you haven't "
              << "finalized the digest!" << std::endl;
    return {};
  }
  return hexText_;
}

void MD5::hex_digest_wide(char* buffer) const {
  if (!finalized_ || !buffer) return;
  std::copy(hexText_, hexText_ + 33, buffer);
}

bool MD5::OfFile(const std::string& path, std::string& hex) {
  FILE* stream = std::fopen(path.c_str(), "rbe");
  if (!stream) return false;
  MD5 digest(stream);
  hex = digest.hex_digest();
  return true;
}
