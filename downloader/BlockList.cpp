// CBlockList: the strict reader of block lists.
#include "downloader/BlockList.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "downloader/BlockPlan.h"

namespace {

// Turns the text of a block list into a file size plus one digest per block, and answers offset
// and digest questions from them. Load reads a regular file under a size cap and hands its text to
// Parse, which takes five header lines in fixed order and then the digest lines. Both empty the
// object first, and the size is stored only after the last digest has parsed, so a refused list
// leaves nothing behind. The static helpers convert and check hex digests and bound a list's
// length before it is fetched.
constexpr std::string_view kMagic = "lmxq-blocks ";

// Takes the next line (without its line feed) off the front of `rest`; false when no
// complete line is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
  // An unterminated tail is no line: `rest` and `line` then stay as they were.
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

// Plain decimal, no sign, no leading zero (but "0"), no overflow.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  // from_chars accepts neither blanks nor a sign for an unsigned value, and the `end` test refuses
  // what follows the digits: "12x" stops at the x.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "<name> <decimal>" exactly.
bool ParseField(std::string_view line, std::string_view name, uint64_t& value) {
  // The length test comes first: it keeps line[name.size()] inside the line and demands at least
  // one character after the space.
  if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ') return false;
  return ParseDecimal(line.substr(name.size() + 1), value);
}

// At most 20 bytes of a line, printable, for a message.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 20)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte >= 0x7f ? '?' : c;
  }
  return shown + (text.size() > 20 ? "..." : "");
}

// -1 for everything else, upper case included: this is what makes ParseDigest strict about case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// May leave `digest` half filled on failure; Parse then clears the whole list.
bool ParseDigest(std::string_view line, CBlockList::Digest& digest) {
  if (line.size() != 2 * CBlockList::kDigestBytes) return false;
  for (size_t i = 0; i < CBlockList::kDigestBytes; ++i) {
    const int high = HexValue(line[2 * i]);
    const int low = HexValue(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "a3" gives 10 << 4 | 3 = 163.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

void CBlockList::Clear() {
  fileSize_ = 0;
  digests_.clear();
}

bool CBlockList::Parse(const std::string& text, std::string& error) {
  Clear();
  std::string_view rest(text);
  std::string_view line;
  if (!NextLine(rest, line) || line.substr(0, kMagic.size()) != kMagic) {
    error = "not a block list";
    return false;
  }
  // Tested before the version, which would otherwise be refused as "1" with a stray character and
  // hide the real cause.
  if (!line.empty() && line.back() == '\r') {
    error = "block list lines end with CR LF; they must end with LF alone";
    return false;
  }
  uint64_t version = 0;
  if (!ParseDecimal(line.substr(kMagic.size()), version) || version != kVersion) {
    error = "block list version " + Shown(line.substr(kMagic.size())) + " is not supported";
    return false;
  }
  if (!NextLine(rest, line) || line != "hash sha256") {
    error = "block list hash is not sha256";
    return false;
  }
  uint64_t blockSize = 0;
  if (!NextLine(rest, line) || !ParseField(line, "block-size", blockSize) || blockSize != kHttpBlockSize) {
    error = "block list block size is not " + std::to_string(kHttpBlockSize);
    return false;
  }
  uint64_t size = 0;
  uint64_t count = 0;
  if (!NextLine(rest, line) || !ParseField(line, "size", size)) {
    error = "block list has no size";
    return false;
  }
  // Rounds up without adding to `size`, which could overflow: 3000000 bytes are 2 full blocks and
  // a rest of 378560, so 3. Tying `count` to `size` also keeps it small enough that the
  // multiplication by 65 below cannot wrap.
  if (!NextLine(rest, line) || !ParseField(line, "count", count) ||
      count != size / kHttpBlockSize + (size % kHttpBlockSize != 0)) {
    error = "block list count does not fit its size";
    return false;
  }
  // Every digest line is 65 bytes: a count the text cannot hold is refused before any
  // memory is set aside for it.
  if (rest.size() != count * (2 * kDigestBytes + 1)) {
    error = "block list does not hold exactly " + std::to_string(count) + " digest lines";
    return false;
  }
  // The exact length also rules out text after the last digest, so the loop needs no check for a
  // tail. A file of size 0 has no digest lines: it parses, and Empty() is still true.
  digests_.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (!NextLine(rest, line) || !ParseDigest(line, digests_[i])) {
      Clear();
      error = "block list line " + std::to_string(i + 6) + " is not a SHA-256 in lower-case hex";
      return false;
    }
  }
  fileSize_ = size;
  return true;
}

bool CBlockList::Load(const std::string& path, std::string& error) {
  Clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer is about the very file that is read.
  bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (readable && static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    error = path + " is too large for a block list";
    return false;
  }
  char buffer[65536];
  while (readable) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      readable = got == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
    // The cap is tested again here because the file may grow after fstat; `text` overshoots it by
    // at most one buffer.
    readable = text.size() <= kMaxFileBytes;
  }
  ::close(fd);
  if (!readable) {
    error = "cannot read " + path;
    return false;
  }
  return Parse(text, error);
}

uint64_t CBlockList::BlockSize() const { return kHttpBlockSize; }

uint64_t CBlockList::BlockOffset(uint32_t index) const { return static_cast<uint64_t>(index) * kHttpBlockSize; }

// In a file of 3000000 bytes block 2 starts at 2621440 and has 378560 bytes; block 3 would start
// past the end and gets 0.
uint64_t CBlockList::BlockLength(uint32_t index) const {
  const uint64_t offset = BlockOffset(index);
  return offset >= fileSize_ ? 0 : std::min<uint64_t>(kHttpBlockSize, fileSize_ - offset);
}

uint32_t CBlockList::BlockOf(uint64_t offset) const { return static_cast<uint32_t>(offset / kHttpBlockSize); }

// Unlike Expected, this tolerates an index past the end: nothing matches there.
bool CBlockList::Matches(uint32_t index, const Digest& digest) const {
  return index < digests_.size() && digests_[index] == digest;
}

std::string CBlockList::ToHex(const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kDigestBytes);
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Returns an empty string when the digest cannot be computed.
std::string CBlockList::Sha256Hex(const std::string& bytes) {
  Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    return {};
  }
  return ToHex(digest);
}

uint64_t CBlockList::TextBytesFor(uint64_t fileSize) {
  const uint64_t count = fileSize / kHttpBlockSize + (fileSize % kHttpBlockSize != 0);
  const std::string head = std::string(kMagic) + std::to_string(kVersion) + "\nhash sha256\nblock-size " +
                           std::to_string(kHttpBlockSize) + "\nsize " + std::to_string(fileSize) + "\ncount " +
                           std::to_string(count) + "\n";
  if (count > kMaxFileBytes / (2 * kDigestBytes + 1)) return kMaxFileBytes;
  return std::min(kMaxFileBytes, head.size() + count * (2 * kDigestBytes + 1));
}

bool CBlockList::IsSha256Hex(const std::string& text) {
  if (text.size() != 2 * kDigestBytes) return false;
  for (char c : text) {
    // Folds A-F to lower case first, since HexValue knows only a-f.
    if (HexValue(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c)) < 0) return false;
  }
  return true;
}
