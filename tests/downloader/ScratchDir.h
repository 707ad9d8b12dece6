// A private temporary directory for the engine's file tests, removed with its content.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace enginetest {

// Creates a uniquely named directory when constructed and deletes the whole tree when destroyed.
// An empty path_ records that creation failed, and copying is disabled so two objects never delete
// the same tree.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lmxq-engine-XXXXXX").string();
    // mkdtemp writes the chosen name into pattern itself, so it needs a writable buffer.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace enginetest
