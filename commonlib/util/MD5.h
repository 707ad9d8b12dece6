// MD5 digest (RFC 1321) over OpenSSL's MD5 functions: verifies downloaded packages and
// signs uploads. Misuse (updating or finalising twice, reading an unfinished digest) is
// reported on standard output and otherwise ignored.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class MD5 {
 public:
  // An empty digest, ready for update().
  MD5();
  // Digest of a memory block, finalised at once.
  MD5(const void* data, size_t length);
  // Digest of a stream read in 1024-byte chunks up to its end; closes the stream and
  // finalises. A null stream gives the digest of nothing.
  explicit MD5(FILE* stream);
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void update(const void* data, size_t length);
  void finalize();
  // The 32 lower-case hexadecimal digits; "" (with a message) before finalize().
  std::string hex_digest();
  // The same 32 digits plus a terminating zero into `buffer` (at least 33 characters);
  // nothing before finalize().
  void hex_digest_wide(char* buffer) const;

  // Digest of a whole file as lower-case hex; false when it cannot be opened.
  static bool OfFile(const std::string& path, std::string& hex);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  unsigned char digest_[16] = {};
  bool finalized_ = false;
  char hexText_[33] = {};
};
