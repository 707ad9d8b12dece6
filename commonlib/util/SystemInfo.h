// System information for the uploaded reports: the operating system's name and
// bitness, a MAC address and the local IPv4 address, read from Linux sources.
#pragma once

#include <string>

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release); "Linux" when the file
// has no PRETTY_NAME, empty when neither file can be read.
std::string GetOSName();
// True when the kernel runs a 64-bit machine (uname's machine field).
bool Is64BitOS();
// " x64" or " x32", appended to the OS name in reports.
std::string OSBitnessSuffix();

// The hardware address of the first interface that is up and not loopback, as 12
// lower-case hex digits; empty when there is none. Computed once and remembered.
std::string GetMacAddress();
// The first IPv4 address, dotted, of an interface that is up and not loopback;
// empty when there is none.
std::string GetLocalIp();

namespace systeminfo {

// The pieces behind the functions above, exposed so that they can be checked on
// fixtures and in throw-away network namespaces.
std::string PrettyNameFromOsRelease(const std::string& text);
std::string OSNameFromFiles(const std::string& primary, const std::string& fallback);
bool IsMachine64Bit(const std::string& machine);
std::string FormatMac(const unsigned char* bytes, size_t length);
// Reads the interfaces now, without the remembered value.
std::string ReadMacAddress();

}  // namespace systeminfo
