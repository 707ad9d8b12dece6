// SHA-256 over OpenSSL EVP (see Sha256.h).
#include "commonlib/util/Sha256.h"

// Feeds data into one reusable OpenSSL context and gives one digest per run. ready_ carries a
// failure forward: later updates are skipped and Finish returns false, then restarts the context
// either way.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) { Restart(); }

bool Sha256::Restart() {
  ready_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  return ready_;
}

void Sha256::Update(const void* data, size_t length) {
  if (ready_ && length > 0) ready_ = EVP_DigestUpdate(context_.get(), data, length) == 1;
}

bool Sha256::Finish(Digest& digest) {
  unsigned int size = 0;
  const bool done = ready_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &size) == 1 && size == digest.size();
  Restart();
  return done;
}

std::string Sha256::FinishHex() {
  Digest digest{};
  if (!Finish(digest)) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The high half goes first: byte 0xA5 gives "a5".
  for (uint8_t byte : digest) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}
