// System information from Linux sources: os-release(5), uname(2) and getifaddrs(3).
#include "commonlib/util/SystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

// Reads the operating system's name, the machine's word size and network interface addresses from
// Linux sources. The public functions at the end call the pieces in systeminfo with the real file
// names and the uname result. Both address readers walk a getifaddrs list whose deleter frees the
// whole chain on every return path. Only the MAC address is remembered for the life of the
// process.
struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

IfAddrsList ReadInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  return IfAddrsList(list);
}

bool IsUpNonLoopback(const ifaddrs* entry) {
  // getifaddrs may list an entry with a null ifa_addr, so callers must pass this test before they
  // read sa_family.
  return entry->ifa_addr != nullptr && (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK);
}

// Undoes the shell-style quoting os-release allows: one pair of double or single
// quotes, and backslash escapes inside double quotes.
std::string UnquoteValue(const std::string& value) {
  if (value.size() < 2) return value;
  char quote = value.front();
  if ((quote != '"' && quote != '\'') || value.back() != quote) return value;
  std::string inner = value.substr(1, value.size() - 2);
  if (quote == '\'') return inner;
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    // Drops a backslash and keeps the character after it; a backslash at the very end has nothing
    // to escape and stays.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

namespace systeminfo {

std::string PrettyNameFromOsRelease(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string name = "Linux";
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::string kKey = "PRETTY_NAME=";
    // The key must start the line. The loop goes on after a hit, so the last PRETTY_NAME wins, as
    // it would in a shell that sources the file.
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    name = UnquoteValue(line.substr(kKey.size()));
  }
  return name;
}

std::string OSNameFromFiles(const std::string& primary, const std::string& fallback) {
  std::optional<std::string> text = ReadFile(primary);
  // The fallback is used only when the primary cannot be opened; a readable primary without the
  // key still gives "Linux".
  if (!text) text = ReadFile(fallback);
  if (!text) return "";
  return PrettyNameFromOsRelease(*text);
}

// Every 64-bit machine name of uname(2) carries "64" (x86_64, aarch64, ppc64le,
// riscv64, mips64, loongarch64) except IBM Z's "s390x".
bool IsMachine64Bit(const std::string& machine) {
  return machine.find("64") != std::string::npos || machine == "s390x";
}

std::string FormatMac(const unsigned char* bytes, size_t length) {
  if (length < 6) return "";
  // Six bytes make twelve digits plus the terminating zero; bytes after the sixth are ignored.
  char text[13];
  snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

std::string ReadMacAddress() {
  IfAddrsList list = ReadInterfaces();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (!IsUpNonLoopback(entry) || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen < 6) continue;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) allZero = allZero && link->sll_addr[i] == 0;
    // An all-zero address identifies nothing, so the search goes on to the next interface.
    if (allZero) continue;
    return FormatMac(link->sll_addr, link->sll_halen);
  }
  return "";
}

}  // namespace systeminfo

std::string GetOSName() { return systeminfo::OSNameFromFiles("/etc/os-release", "/usr/lib/os-release"); }

bool Is64BitOS() {
  utsname name{};
  // When uname fails, this program's own pointer size decides.
  if (uname(&name) != 0) return sizeof(void*) == 8;
  return systeminfo::IsMachine64Bit(name.machine);
}

std::string OSBitnessSuffix() { return Is64BitOS() ? " x64" : " x32"; }

std::string GetMacAddress() {
  static std::once_flag once;
  static std::string mac;
  // Concurrent first callers wait for a single read. An empty result is remembered too.
  std::call_once(once, [] { mac = systeminfo::ReadMacAddress(); });
  return mac;
}

std::string GetLocalIp() {
  IfAddrsList list = ReadInterfaces();
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (!IsUpNonLoopback(entry) || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
    return text;
  }
  return "";
}
