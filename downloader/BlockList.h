// CBlockList: the SHA-256 of every block of a file, as lmxq-publish writes it beside a
// package (docs/OPERATORS.md, "Descriptor and block list formats"). Blocks are the
// engine's HTTP blocks of kHttpBlockSize bytes, the last one shorter. Parsing is strict:
// a list that is not exactly version 1 of the layout, or whose count does not fit its
// size, is refused whole, never half used.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CBlockList {
 public:
  static constexpr int kVersion = 1;
  static constexpr size_t kDigestBytes = 32;
  // A list file larger than this is refused unread (it would describe a file of
  // terabytes).
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;
  using Digest = std::array<uint8_t, kDigestBytes>;

  // Reads `text`; false with the reason in `error` (the object is then empty).
  bool Parse(const std::string& text, std::string& error);
  // Reads the file at `path` (never through a link) and parses it.
  bool Load(const std::string& path, std::string& error);

  bool Empty() const { return digests_.empty(); }
  // The size of the file the list describes.
  uint64_t FileSize() const { return fileSize_; }
  uint64_t BlockSize() const;
  uint32_t BlockCount() const { return static_cast<uint32_t>(digests_.size()); }
  // Byte range of block `index`: [BlockOffset, BlockOffset + BlockLength).
  uint64_t BlockOffset(uint32_t index) const;
  uint64_t BlockLength(uint32_t index) const;
  // The block holding byte `offset` (offset below FileSize()).
  uint32_t BlockOf(uint64_t offset) const;
  // The expected SHA-256 of block `index` (index below BlockCount()).
  const Digest& Expected(uint32_t index) const { return digests_[index]; }
  // Whether `digest` is the expected SHA-256 of block `index`.
  bool Matches(uint32_t index, const Digest& digest) const;

  // 64 lower-case hex digits.
  static std::string ToHex(const Digest& digest);
  // The SHA-256 of `bytes` (a list file's text, as a descriptor names it) in lower-case hex.
  static std::string Sha256Hex(const std::string& bytes);
  // The length of the list of a file of `fileSize` bytes (at most kMaxFileBytes): what
  // a reader may take of a list it is about to fetch for that file.
  static uint64_t TextBytesFor(uint64_t fileSize);
  // Whether `text` is a SHA-256 in hex: 64 digits, either case.
  static bool IsSha256Hex(const std::string& text);

 private:
  void Clear();

  uint64_t fileSize_ = 0;
  std::vector<Digest> digests_;
};
