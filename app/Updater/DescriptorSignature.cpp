// DescriptorSignature: Ed25519 public key loading and detached-signature checks (OpenSSL).
#include "app/Updater/DescriptorSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>

#include "commonlib/util/CommonUtils.h"

namespace {

// Decoded length of a bare Ed25519 public key, and the length that makes KeyFromBase64 take the
// raw form instead of DER.
constexpr size_t kRawKeySize = 32;
constexpr size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// "~/keys/k.pem" with HOME=/home/u becomes "/home/u/keys/k.pem": substr(1) drops the tilde and
// keeps the slash. Without HOME the path starts at the root, "/keys/k.pem".
std::string ExpandHome(const std::string& path) {
  if (path.rfind("~/", 0) != 0) return path;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + path.substr(1);
}

PkeyPtr KeyFromPemFile(const std::string& path, std::string& problem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    problem = "cannot read the public key file " + path;
    return nullptr;
  }
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) problem = "no PEM public key in " + path;
  return key;
}

// The decoded length chooses the form: 44 base64 characters ending in one "=" give 32 bytes, a raw
// key. Any other length is parsed as DER.
PkeyPtr KeyFromBase64(const std::string& text, std::string& problem) {
  std::string bytes;
  if (!DescriptorSignature::DecodeBase64(text, bytes)) {
    problem = "the public key is neither a file path nor base64";
    return nullptr;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  PkeyPtr key;
  if (bytes.size() == kRawKeySize) {
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data, bytes.size()));
  } else {
    // d2i_PUBKEY moves the pointer it is given, so it gets the local `data`. It also accepts other
    // algorithms, which is why the constructor checks the key type afterwards.
    key.reset(d2i_PUBKEY(nullptr, &data, static_cast<long>(bytes.size())));
  }
  if (!key) problem = "the public key cannot be decoded";
  return key;
}

// base64 text may itself begin with "/" (one raw key in 64 does), so a leading "/" means a
// file only when the text is not a key in its own right.
PkeyPtr LoadKey(const std::string& text, std::string& problem) {
  // Needs a non-empty text, since text[0] is read below; the constructor returns early on an empty
  // one.
  if (text.rfind("~/", 0) == 0) return KeyFromPemFile(ExpandHome(text), problem);
  if (text[0] != '/') return KeyFromBase64(text, problem);
  // The reason the base64 attempt failed is dropped, so a bad path is reported as a file problem.
  std::string notBase64;
  if (PkeyPtr key = KeyFromBase64(text, notBase64)) return key;
  return KeyFromPemFile(text, problem);
}

}  // namespace

struct DescriptorSignature::Key {
  PkeyPtr pkey;
};

DescriptorSignature::DescriptorSignature(const std::string& keySetting) {
  std::string text = keySetting;
  Trim(text);
  if (text.empty()) return;
  // Set before the key is loaded, so a key that fails to load still counts as configured and
  // Updater refuses plain-HTTP descriptors instead of skipping the check.
  configured_ = true;
  PkeyPtr pkey = LoadKey(text, problem_);
  if (!pkey) return;
  if (EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) {
    problem_ = "the public key is not an Ed25519 key";
    return;
  }
  key_ = std::make_unique<Key>();
  key_->pkey = std::move(pkey);
}

DescriptorSignature::~DescriptorSignature() = default;

bool DescriptorSignature::Verify(const std::string& message, const std::string& signatureText) const {
  if (!key_) return false;
  std::string signature;
  if (!DecodeBase64(signatureText, signature) || signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes inside the algorithm, so no digest is named and the message goes through the
  // one-shot EVP_DigestVerify. Its result is compared with 1 because errors may be negative.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool DescriptorSignature::DecodeBase64(const std::string& text, std::string& out) {
  std::string compact;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  // The empty check also guards back() and the size() - 2 index below.
  if (compact.empty() || compact.size() % 4 != 0) return false;
  std::string decoded(compact.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  // "TQ==" decodes to n = 3 with two padding characters, which leaves the single byte "M".
  if (compact.back() == '=') ++padding;
  if (compact[compact.size() - 2] == '=') ++padding;
  decoded.resize(static_cast<size_t>(n) - padding);
  // `out` is assigned on success alone; a failed decode leaves the caller's string as it was.
  out = std::move(decoded);
  return true;
}
