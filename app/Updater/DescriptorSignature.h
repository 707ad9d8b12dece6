// DescriptorSignature: the optional Ed25519 check of descriptors that arrive over plain
// HTTP. The key comes from the descriptor_pubkey setting: a path to a PEM public key
// file ("/..." or "~/..."), or base64 on one line of either the DER public key (the
// body of the PEM) or the 32 raw key bytes. The signature is the base64 text of the 64
// signature bytes over the descriptor exactly as served; blanks and line ends around
// and inside it are ignored.
#pragma once

#include <memory>
#include <string>

class DescriptorSignature {
 public:
  // Loads the key from the setting's text; an empty text configures no check.
  explicit DescriptorSignature(const std::string& keySetting);
  ~DescriptorSignature();
  DescriptorSignature(const DescriptorSignature&) = delete;
  DescriptorSignature& operator=(const DescriptorSignature&) = delete;

  // A key is configured (usable or not): plain-HTTP descriptors need a signature.
  bool Configured() const { return configured_; }
  // Why a configured key cannot be used (empty when it can).
  const std::string& Problem() const { return problem_; }
  // True only for a usable key and a signature over exactly `message`.
  bool Verify(const std::string& message, const std::string& signatureText) const;

  // Strict base64 (padding required, whitespace ignored); false on anything else.
  static bool DecodeBase64(const std::string& text, std::string& out);

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  bool configured_ = false;
  std::string problem_;
};
