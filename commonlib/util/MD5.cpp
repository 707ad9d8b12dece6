// MD5 digest over OpenSSL's MD5 functions (see MD5.h). They are deprecated in OpenSSL 3
// in favour of EVP, but EVP's first digest of a process loads the default provider's
// tables (about a millisecond of CPU, and more to free them at exit), which lmxq-get
// would pay for the one URL key it hashes before its first request. These functions
// run the same assembly and load nothing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "commonlib/util/MD5.h"

#include <openssl/md5.h>

#include <algorithm>
#include <iostream>

struct MD5::Context {
  MD5_CTX ctx;
};

MD5::MD5() : context_(std::make_unique<Context>()) { MD5_Init(&context_->ctx); }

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
  if (length > 0) MD5_Update(&context_->ctx, data, length);
}

void MD5::finalize() {
  if (finalized_) {
    std::cout << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  MD5_Final(digest_, &context_->ctx);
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
