// A private temporary directory for one test, removed with everything in it when
// the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // Creates $TMPDIR/lmxq-<prefix>-XXXXXX (mode 0755 so an nginx worker can read it).
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes `content` to File(name) (creating parent directories); returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's content with `content`.
void WriteFile(const std::string& path, const std::string& content);
// `size` bytes of a fixed pattern (byte i is (i * 7 + i / 251) % 256) so any range of
// a test file can be checked against PatternBytes(offset, length).
std::string PatternBytes(uint64_t offset, size_t length);
// The MD5 of `bytes` as lower-case hex, as descriptors and lmxq-get's --md5 carry it.
std::string Md5Of(const std::string& bytes);
// The SHA-256 of `bytes` as lower-case hex, as descriptors and block lists carry it.
std::string Sha256Of(const std::string& bytes);
// The block list lmxq-publish writes for a package of `bytes` (docs/OPERATORS.md,
// "Descriptor and block list formats").
std::string BlockListOf(const std::string& bytes);
// The last line of a program's output, without its line end.
std::string LastLine(const std::string& text);

}  // namespace testsupport
