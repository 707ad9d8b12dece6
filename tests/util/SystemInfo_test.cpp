// System information: os-release parsing on fixture texts, and the interface facts
// in throw-away network namespaces (a bridge device stands in for a network card).
#include "commonlib/util/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FreshNetns.h"

namespace {

// One os-release text and the name the parser must give for it.
struct OsReleaseCase {
  const char* text;
  const char* name;
};

class OsReleaseParsing : public testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsReleaseParsing, GivesThePrettyName) {
  EXPECT_EQ(systeminfo::PrettyNameFromOsRelease(GetParam().text), GetParam().name);
}

// The cases cover double, single and no quotes, CRLF line ends, and backslash escapes that must be
// undone. A commented line or a longer key that merely ends in PRETTY_NAME must not count, and the
// result is then "Linux". A key that is present but empty stays empty and does not fall back to
// "Linux".
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OsReleaseParsing,
    testing::Values(
        OsReleaseCase{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                      "Debian GNU/Linux 12 (bookworm)"},
        OsReleaseCase{"NAME=Fedora\r\nPRETTY_NAME='Fedora Linux 39 (Workstation Edition)'\r\n",
                      "Fedora Linux 39 (Workstation Edition)"},
        OsReleaseCase{"PRETTY_NAME=Alpine\n", "Alpine"},
        OsReleaseCase{"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\n", "Say \"hi\" \\ now"},
        OsReleaseCase{"# PRETTY_NAME=\"commented\"\nNAME=Arch\n", "Linux"},
        OsReleaseCase{"XPRETTY_NAME=\"not it\"\n", "Linux"}, OsReleaseCase{"PRETTY_NAME=\"\"\n", ""}));

TEST(SystemInfo, OsNameComesFromTheFirstReadableFile) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lmxq-osr-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // they are read.
  std::ofstream(dir / "usr-lib") << "PRETTY_NAME=\"Fallback OS\"\n";
  std::ofstream(dir / "etc") << "PRETTY_NAME=\"Primary OS\"\n";
  // Both files exist here, so the result shows that the first argument wins. The next two calls
  // take away one file, then both; with none readable the result is empty, not "Linux".
  EXPECT_EQ(systeminfo::OSNameFromFiles(dir / "etc", dir / "usr-lib"), "Primary OS");
  EXPECT_EQ(systeminfo::OSNameFromFiles(dir / "missing", dir / "usr-lib"), "Fallback OS");
  EXPECT_EQ(systeminfo::OSNameFromFiles(dir / "missing", dir / "missing2"), "");
  std::filesystem::remove_all(dir);
}

TEST(SystemInfo, ThisMachineHasANameAndBitness) {
  EXPECT_FALSE(GetOSName().empty());
  EXPECT_EQ(OSBitnessSuffix(), sizeof(void*) == 8 ? " x64" : " x32");  // tests build natively
}

TEST(SystemInfo, MachineBitness) {
  for (const char* machine : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64"})
    EXPECT_TRUE(systeminfo::IsMachine64Bit(machine)) << machine;
  for (const char* machine : {"i686", "i386", "armv7l", "mips"})
    EXPECT_FALSE(systeminfo::IsMachine64Bit(machine)) << machine;
}

TEST(SystemInfo, MacIsTwelveLowerCaseHexDigits) {
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  // Each byte gives two digits, so the leading 0x00 must appear as "00" and not shrink to "0".
  EXPECT_EQ(systeminfo::FormatMac(mac, 6), "001a2b3c4d5e");
  // A length other than 6 gives an empty text, not a shorter address.
  EXPECT_EQ(systeminfo::FormatMac(mac, 5), "");
}

TEST(SystemInfo, OnlyLoopbackGivesNoMacAndNoAddress) {
  std::string output;
  testsupport::NetnsRun ran = testsupport::RunInFreshNetns(
      [] {
        // loopback up, as in the test namespace
        int rc = system("ip link set lo up");
        // Exit code, MAC and address are joined with bars, so "0||" below means that the command
        // worked and both lookups came back empty.
        return std::to_string(rc) + "|" + systeminfo::ReadMacAddress() + "|" + GetLocalIp();
      },
      output);
  // A failed child is a test failure, while a system that offers no network namespaces only skips
  // the test.
  ASSERT_NE(ran, testsupport::NetnsRun::ChildFailed);
  if (ran == testsupport::NetnsRun::Unavailable) GTEST_SKIP() << "network namespaces are not available";
  EXPECT_EQ(output, "0||");
}

TEST(SystemInfo, FirstUpInterfaceGivesMacAndAddress) {
  std::string output;
  testsupport::NetnsRun ran = testsupport::RunInFreshNetns(
      [] {
        // Read before any device is added, so one run shows both the empty and the filled state.
        std::string before = systeminfo::ReadMacAddress() + "|" + GetLocalIp();
        // A down device with an address is ignored; the up one counts. Both exist only
        // inside this namespace, so nothing can leave it.
        int rc = system(
            "ip link set lo up && "
            "ip link add lmxqdown type bridge && ip link set lmxqdown address 02:00:00:00:00:01 && "
            "ip addr add 198.51.100.1/32 dev lmxqdown && "
            "ip link add lmxqup type bridge && ip link set lmxqup address 00:1A:2B:3C:4D:5E && "
            "ip addr add 198.51.100.7/32 dev lmxqup && ip link set lmxqup up");
        // Being unable to create devices is told apart from a wrong result, so the test can skip
        // instead of fail.
        if (rc != 0) return std::string("setup-failed");
        return before + "#" + systeminfo::ReadMacAddress() + "|" + GetLocalIp();
      },
      output);
  ASSERT_NE(ran, testsupport::NetnsRun::ChildFailed);
  if (ran == testsupport::NetnsRun::Unavailable) GTEST_SKIP() << "network namespaces are not available";
  if (output == "setup-failed") GTEST_SKIP() << "cannot create bridge devices here";
  // Left of the # stands the state before the devices: no MAC, a bar, no address. Right of it come
  // the MAC and address of lmxqup, with nothing from lmxqdown.
  EXPECT_EQ(output, "|#001a2b3c4d5e|198.51.100.7");
}

}  // namespace
