// The games' signing keys and the signature check (MD5 over key then data, OpenSSL).
#include "tools/lmxq-collect/KeyRing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>

namespace {

// Holds one signing key for each game id and finds the games whose key produces a given signature.
// Command-line entries and file lines end in the same check-and-store step, so they obey the same
// rules, and a later entry for a game replaces the earlier key. Checking a signature recomputes it
// for each stored key. The map has no lock, so loading must finish before several threads look
// things up.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string KeyRing::Sign(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // Two updates hash the same bytes as one joined string would. The key has to come first, or the
  // signatures no longer match.
  EVP_DigestUpdate(ctx, key.data(), key.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

bool KeyRing::Put(const std::string& game, const std::string& key, std::string& error) {
  const std::string id = Trim(game);
  const std::string secret = Trim(key);
  // Nine digits keep stoll below in range. Leading zeros are lost there, so "007" and "7" are the
  // same game.
  if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) {
    error = "a game id is a decimal number: \"" + id + "\"";
    return false;
  }
  if (secret.empty()) {
    error = "game " + id + " has an empty key";
    return false;
  }
  keys_[std::stoll(id)] = secret;
  return true;
}

bool KeyRing::Add(const std::string& entry, std::string& error) {
  const auto equals = entry.find('=');
  if (equals == std::string::npos) {
    error = "a key is given as GAME=KEY";
    return false;
  }
  // The split is at the first equals sign, so the key may contain more of them: "7=a=b" stores
  // "a=b" for game 7.
  return Put(entry.substr(0, equals), entry.substr(equals + 1), error);
}

bool KeyRing::LoadFile(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the keys file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string text = Trim(line);
    // Comments are recognised only at the start of a line; a "#" further on belongs to the key.
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    const auto equals = text.find('=');
    // The message names the line, never its content: it may hold a key.
    if (equals == std::string::npos || !Put(text.substr(0, equals), text.substr(equals + 1), error)) {
      error = path + ":" + std::to_string(number) + ": not \"game_id = key\"";
      return false;
    }
  }
  return true;
}

std::set<int64_t> KeyRing::Signers(const std::string& data, const std::string& sign) const {
  std::set<int64_t> games;
  // Sign gives 32 hex digits for MD5, and the comparison below reads that many bytes from both
  // strings, so a shorter one must not reach it.
  if (sign.size() != 32) return games;
  for (const auto& [game, key] : keys_) {
    const std::string expected = Sign(key, data);
    // CRYPTO_memcmp takes the same time wherever the strings differ. The loop goes on after a
    // match because several games may share a key.
    if (CRYPTO_memcmp(expected.data(), sign.data(), expected.size()) == 0) games.insert(game);
  }
  return games;
}

std::string KeyRing::GameList() const {
  std::string list;
  for (const auto& entry : keys_) list += (list.empty() ? "" : ",") + std::to_string(entry.first);
  return list;
}
