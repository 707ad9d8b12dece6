// Pseudonyms of personal data and the keyed record digest (HMAC-SHA256, OpenSSL).
#include "tools/lmxq-collect/Pseudonymizer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// Reduces personal values to a network prefix or a keyed hash, unless raw values are asked for,
// and obtains the key for those hashes. MAC addresses and whole records go through the same HMAC
// under one key, each with its own prefix so that the two uses cannot produce equal inputs. The
// key has to stay the same between runs, because a new one gives the same machine or record a
// different hash.
std::string Hex(const unsigned char* bytes, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string Hmac(const std::string& key, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), out, &size);
  return Hex(out, size);
}

}  // namespace

std::string Pseudonymizer::Network(const std::string& ip) {
  unsigned char bytes[16] = {};
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, ip.c_str(), bytes) == 1) {
    bytes[3] = 0;
    inet_ntop(AF_INET, bytes, text, sizeof(text));
    return std::string(text) + "/24";
  }
  if (inet_pton(AF_INET6, ip.c_str(), bytes) == 1) {
    // A /48 is the first six bytes, so the other ten are cleared: 2001:db8:1:2::5 becomes
    // 2001:db8:1::/48.
    std::fill(bytes + 6, bytes + 16, 0);
    inet_ntop(AF_INET6, bytes, text, sizeof(text));
    return std::string(text) + "/48";
  }
  return {};
}

std::string Pseudonymizer::Address(const std::string& ip) const { return keepRaw_ ? ip : Network(ip); }

std::string Pseudonymizer::Mac(const std::string& mac) const {
  // An empty MAC stays empty; hashing it would make all reports without one look like a single
  // machine.
  if (keepRaw_ || mac.empty()) return mac;
  std::string normal;
  for (char c : mac) {
    // Dropping separators and case gives "AA-BB" and "aa:bb" the same hash.
    if (std::isxdigit(static_cast<unsigned char>(c))) normal.push_back(static_cast<char>(std::tolower(c)));
  }
  // 128 bits: enough to tell machines apart, and nothing an operator could turn back.
  return "h:" + Hmac(key_, "mac:" + normal).substr(0, 32);
}

std::string Pseudonymizer::Digest(const std::string& bytes) const { return Hmac(key_, "record:" + bytes); }

bool LoadOrCreatePseudonymKey(const std::string& path, std::string& key, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    key = text.str();
    // The file's bytes are the key exactly as they stand, a trailing newline included, so editing
    // the file changes the hashes.
    if (key.size() < 16) {
      error = "the pseudonym key file " + path + " holds fewer than 16 bytes";
      return false;
    }
    return true;
  }
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    error = "no random bytes for a pseudonym key";
    return false;
  }
  // O_EXCL refuses a path that already exists, so a key file that is present but could not be
  // opened above is not overwritten. Mode 0600 keeps the new file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot create the pseudonym key file " + path;
    return false;
  }
  const bool written = ::write(fd, bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes));
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    error = "cannot write the pseudonym key file " + path;
    return false;
  }
  // The key is handed out only after writing and closing succeeded, so no hash is made with a key
  // that failed to reach the file.
  key.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  return true;
}
