// Temporary directories and file helpers for tests.
#include "tests/support/TempDir.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "commonlib/util/MD5.h"

namespace testsupport {

// Makes and removes a test's private directory, and supplies the helpers that fill and check files
// in it: binary reads and writes, a computable byte pattern, digests, and a block list built from
// those digests. The constructor throws when the directory cannot be made, so an existing object
// has a valid path.
TempDir::TempDir(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lmxq-" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place and needs a terminating zero, hence the writable copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buf.data();
  // mkdtemp creates the directory with mode 0700, so the wider mode has to be set afterwards.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = File(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, content);
  return path;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string PatternBytes(uint64_t offset, size_t length) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    uint64_t n = offset + i;
    // The n / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) % 256 = 1. Data shifted by one block therefore shows up.
    out[i] = static_cast<char>((n * 7 + n / 251) % 256);
  }
  return out;
}

std::string Md5Of(const std::string& bytes) {
  MD5 md5(bytes.data(), bytes.size());
  return md5.hex_digest();
}

std::string Sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string BlockListOf(const std::string& bytes) {
  constexpr size_t kBlock = 1310720;
  // The count rounds up: 1310721 bytes make 2 blocks, the second of one byte. Empty input gives
  // count 0 and no hash lines.
  std::string text = "lmxq-blocks 1\nhash sha256\nblock-size 1310720\nsize " + std::to_string(bytes.size()) +
                     "\ncount " + std::to_string((bytes.size() + kBlock - 1) / kBlock) + "\n";
  for (size_t at = 0; at < bytes.size(); at += kBlock) text += Sha256Of(bytes.substr(at, kBlock)) + "\n";
  return text;
}

// Strips all trailing line ends first, so "a\nb\r\n\n" gives "b"; text of line ends only gives an
// empty string.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace testsupport
