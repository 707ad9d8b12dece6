// The collector's pure rules in-process: reading the engine's report lines back,
// the pseudonyms of personal data, the keys and the signature, the upload's limits.
#include <gtest/gtest.h>

#include <fstream>

#include "commonlib/util/CommonUtils.h"
#include "downloader/logger/DownloadLog.h"
#include "tests/collect/ReportRecords.h"
#include "tests/support/TempDir.h"
#include "tools/lmxq-collect/KeyRing.h"
#include "tools/lmxq-collect/Pseudonymizer.h"
#include "tools/lmxq-collect/ReportParser.h"
#include "tools/lmxq-collect/SourceLines.h"

namespace {

using collecttest::SeedReport;
using collecttest::UploadData;

// An expected value of nullopt means the text must not parse at all, which is a different answer
// from the 0 bytes of "0 B".
struct SizeCase {
  const char* text;
  std::optional<int64_t> bytes;
};

// Units are powers of 1024, so "1.50 MB" is 1.5 * 1048576 = 1572864. The space before the unit is
// optional, and "2.00GB" gives 2147483648, one more than a signed 32-bit integer holds.
TEST(CollectRules, FormattedSizesReadBackAsBytes) {
  const SizeCase cases[] = {
      {"512.00 KB", 512 * 1024}, {"0 B", 0},
      {"5000 B", 5000},          {"1.50 MB", 1572864},
      {"2.00GB", 2147483648LL},  {"fast", std::nullopt},
      {"1.5 PB", std::nullopt},  {"", std::nullopt},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(ParseFormattedSize(c.text), c.bytes) << c.text;
  // What the engine writes reads back within its rounding; the tests' records write it alike.
  for (uint64_t bytes : {0ull, 999ull, 1000ull, 5000ull, 524288ull, 1572864ull, 123456789ull, 5000000000ull}) {
    const std::string text = FormatSize(bytes, true);
    EXPECT_EQ(collecttest::SpacedSize(bytes), text);
    const int64_t back = ParseFormattedSize(text).value_or(-1);
    // Rounding may cost half a percent plus one byte: 1572864 may come back up to 7865 off. The
    // extra byte keeps the bound above zero for sizes under 200, where the integer division gives
    // 0.
    EXPECT_LE(std::abs(back - static_cast<int64_t>(bytes)), static_cast<int64_t>(bytes / 200 + 1)) << text;
  }
}

// The two inputs are joined by address: a speed line gives the rate and the seconds, the log gives
// the kind, the host name and the reason for a drop.
TEST(CollectRules, SourceRowsComeFromSpeedAndLogLines) {
  // The domain source goes by the address it was resolved to, as the engine names it.
  const std::vector<std::string> speeds = {"源:198.51.100.7,下载速度1.00 MB/秒，耗时3秒",
                                           "源:192.0.2.10,下载速度512.00 KB/秒，耗时2秒", "garbage"};
  const std::vector<std::string> log = {
      "[2026-12-18 10:00:00] [选取源] 选取域名源：dl.game.example",
      "[2026-12-18 10:00:00] [源解析] 域名源dl.game.example解析ip为：198.51.100.7",
      "[2026-12-18 10:00:00] [选取源] 选取IP源：192.0.2.10",
      "[2026-12-18 10:00:00] [选取源] 选取IP源：192.0.2.11",
      "[2026-12-18 10:00:01] [源失败] 源：192.0.2.10失败,et:3,ec:3005",
      "[2026-12-18 10:00:01] [源失败] 源：192.0.2.11失败,et:4,ec:2008",
      "[2026-12-18 10:00:02] [源解析] CDN cdn.example.net解析ip为：203.0.113.9",
      "[2026-12-18 10:00:05] [任务状态] 下载完成 code:0",
  };
  const std::vector<SourceRow> rows = ReadSourceRows(speeds, log);
  // The unreadable speed line and the CDN's resolved address make no row, which leaves the
  // domain's address and the two IP sources.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].source, "198.51.100.7");
  EXPECT_EQ(rows[0].kind, "domain");
  EXPECT_EQ(rows[0].host, "dl.game.example");
  EXPECT_EQ(rows[0].address, "198.51.100.7");
  EXPECT_EQ(rows[0].speed, 1 << 20);
  // Bytes are worked out, not read: 1.00 MB a second for 3 seconds is 3 * 1048576 = 3145728.
  EXPECT_EQ(rows[0].bytes, 3 << 20);
  EXPECT_FALSE(rows[0].dropEc);
  EXPECT_EQ(rows[1].source, "192.0.2.10");
  EXPECT_EQ(rows[1].kind, "ip");
  // The log line that picks an IP source names no host, so the row takes the domain picked earlier
  // in the same log.
  EXPECT_EQ(rows[1].host, "dl.game.example");
  EXPECT_EQ(rows[1].address, "192.0.2.10");
  EXPECT_EQ(rows[1].dropEc, 3005);
  // Failed before it delivered a block: no speed line, still a row with its reason.
  EXPECT_EQ(rows[2].source, "192.0.2.11");
  EXPECT_EQ(rows[2].bytes, 0);
  EXPECT_EQ(rows[2].dropEt, 4);
  EXPECT_EQ(rows[2].dropEc, 2008);
  EXPECT_EQ(ReadEndCode(log), 0);
  // The code is found by the task-status line, and the time stamp in front need not be a real one.
  EXPECT_EQ(ReadEndCode({"[x] [任务状态] 下载完成 code:810"}), 810);
  // A log without an end line gives no value, so an unfinished download is not mistaken for code
  // 0, which is success.
  EXPECT_FALSE(ReadEndCode({}));
}

// An empty network is the expected answer for text that is not an IP address.
struct NetworkCase {
  const char* ip;
  const char* network;
};

// IPv4 keeps its first three bytes and IPv6 its first 48 bits: 2001:db8:abcd:12:1::5 keeps the
// groups 2001:db8:abcd and loses the rest.
TEST(CollectRules, AddressesAreCutToTheirNetwork) {
  const NetworkCase cases[] = {{"192.168.10.23", "192.168.10.0/24"},
                               {"10.0.0.255", "10.0.0.0/24"},
                               {"2001:db8:abcd:12:1::5", "2001:db8:abcd::/48"},
                               {"::1", "::/48"},
                               {"not an address", ""},
                               {"", ""}};
  for (const NetworkCase& c : cases) EXPECT_EQ(Pseudonymizer::Network(c.ip), c.network) << c.ip;
}

// The second constructor argument asks for raw values. It governs Mac and Address alike, as the
// last checks show.
TEST(CollectRules, MacAddressesAreKeyedHashesUnlessRawIsAsked) {
  const Pseudonymizer one(std::string(32, 'a'), false);
  const Pseudonymizer other(std::string(32, 'b'), false);
  const Pseudonymizer raw(std::string(32, 'a'), true);
  const std::string hashed = one.Mac("0a1b2c3d4e5f");
  EXPECT_EQ(hashed.size(), 34u);
  EXPECT_EQ(hashed.find("0a1b2c"), std::string::npos);
  // Case and colons are evened out before hashing; otherwise one card written in two ways would
  // count as two machines.
  EXPECT_EQ(one.Mac("0A:1B:2C:3D:4E:5F"), hashed);  // one machine, one pseudonym
  EXPECT_NE(other.Mac("0a1b2c3d4e5f"), hashed);     // another key, another pseudonym
  // A missing address stays empty instead of becoming a pseudonym that unrelated machines would
  // share.
  EXPECT_EQ(one.Mac(""), "");
  EXPECT_EQ(raw.Mac("0a1b2c3d4e5f"), "0a1b2c3d4e5f");
  EXPECT_EQ(raw.Address("192.168.10.23"), "192.168.10.23");
  EXPECT_EQ(one.Address("192.168.10.23"), "192.168.10.0/24");
}

// The first call creates the file and the second must read the same key back, since a new key
// would give known machines new pseudonyms.
TEST(CollectRules, PseudonymKeyIsMadeOnceAndPrivate) {
  testsupport::TempDir dir("collect-key");
  std::string first, second, error;
  ASSERT_TRUE(LoadOrCreatePseudonymKey(dir.File("pseudonym.key"), first, error)) << error;
  ASSERT_TRUE(LoadOrCreatePseudonymKey(dir.File("pseudonym.key"), second, error)) << error;
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 32u);
  struct stat info {};
  ASSERT_EQ(stat(dir.File("pseudonym.key").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  dir.Write("short.key", "tooshort");
  // The file holds 8 bytes where a key has 32, so loading must fail. The call may reuse first
  // because its checks are done.
  EXPECT_FALSE(LoadOrCreatePseudonymKey(dir.File("short.key"), first, error));
}

TEST(CollectRules, KeysFileNamesGamesAndTheSignatureIsTheUploaders) {
  testsupport::TempDir dir("collect-keys");
  // The sample mixes a comment, a blank line, and entries with and without spaces around the
  // equals sign; all must load.
  dir.Write("keys", "# game = key\n4 = LmxqDemoKey20170\n\n7=OtherGameKey0007\n");
  KeyRing keys;
  std::string error;
  ASSERT_TRUE(keys.LoadFile(dir.File("keys"), error)) << error;
  // Add puts its entry in the same ring as the file's, so GameList shows both.
  ASSERT_TRUE(keys.Add("9=SharedKey000009", error)) << error;
  EXPECT_EQ(keys.GameList(), "4,7,9");
  const std::string data = UploadData({SeedReport{}});
  // The collector checks exactly what the installer's uploader signs.
  const std::string sign = DownloadLog::Sign("LmxqDemoKey20170", data);
  // Signers answers with the games whose key produces this signature, so an empty set means that
  // the upload is refused.
  EXPECT_EQ(keys.Signers(data, sign), std::set<int64_t>{4});
  // The signature covers the exact text: one added space breaks it, so it has to be checked
  // against the data as received.
  EXPECT_TRUE(keys.Signers(data + " ", sign).empty());
  EXPECT_TRUE(keys.Signers(data, std::string(32, '0')).empty());
  EXPECT_TRUE(keys.Signers(data, "").empty());
}

TEST(CollectRules, BadKeysAreRefusedWithoutShowingTheKey) {
  testsupport::TempDir dir("collect-badkeys");
  dir.Write("keys", "4 = fine\nfour = SecretValue123\n");
  KeyRing keys;
  std::string error;
  EXPECT_FALSE(keys.LoadFile(dir.File("keys"), error));
  // The message points to the second line of the file, where the game is not a number, so the
  // entry can be found without its key being printed.
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_EQ(error.find("SecretValue123"), std::string::npos) << error;
  EXPECT_FALSE(keys.Add("nokey", error));
  EXPECT_FALSE(keys.Add("4=", error));
  EXPECT_FALSE(keys.LoadFile(dir.File("missing"), error));
}

struct LimitCase {
  const char* name;
  std::string data;
  bool accepted;
};

// Both limits are set low and tried at the edge: three records pass and four fail, and a string of
// 1001 bytes is one over.
TEST(CollectRules, UploadsBeyondTheLimitsAreRefused) {
  const Pseudonymizer pseudonyms(std::string(32, 'k'), false);
  ParseLimits limits;
  limits.maxRecords = 3;
  limits.maxStringBytes = 1000;
  const ReportParser parser(pseudonyms, limits);
  // The brackets balance, so this is well-formed JSON and must be refused for something other than
  // its syntax.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const LimitCase cases[] = {
      {"one record", UploadData({SeedReport{}}), true},
      {"three records", UploadData({SeedReport{}, SeedReport{}, SeedReport{}}), true},
      {"four records", UploadData({SeedReport{}, SeedReport{}, SeedReport{}, SeedReport{}}), false},
      {"not JSON", "[{\"status\": 1,", false},
      {"an object", "{\"status\": 1}", false},
      {"empty array", "[]", false},
      {"a number in the array", "[1]", false},
      {"nested too deeply", deep, false},
      {"a long string", "[{\"file_name\": \"" + std::string(1001, 'x') + "\"}]", false},
      {"trailing text", "[{}] x", false},
      {"duplicate keys", "[{\"status\": 1, \"status\": 2}]", false},
  };
  for (const LimitCase& c : cases) {
    std::vector<Report> reports;
    std::string error;
    EXPECT_EQ(parser.Parse(c.data, 100, reports, error), c.accepted) << c.name << ": " << error;
    if (!c.accepted) {
      // A refusal has to come with a reason.
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(CollectRules, RecordsReadAsReports) {
  const Pseudonymizer pseudonyms(std::string(32, 'k'), false);
  SeedReport seed;
  seed.game = 7;
  seed.status = 2;
  seed.endCode = 810;
  seed.cdn = true;
  seed.sources.push_back({"192.0.2.11", 0, 0, 3005});
  std::vector<Report> reports;
  std::string error;
  ASSERT_TRUE(ReportParser(pseudonyms, {}).Parse(UploadData({seed, seed}), 1234, reports, error)) << error;
  ASSERT_EQ(reports.size(), 2u);
  const Report& r = reports[0];
  EXPECT_EQ(r.gameId, 7);
  EXPECT_EQ(r.version, "1.0.2|mini_downloader|GameId:7");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.endCode, 810);
  EXPECT_EQ(r.isCdn, 1);
  // The time of receipt is the one handed to Parse, not one read from the record.
  EXPECT_EQ(r.receivedAt, 1234);
  EXPECT_EQ(r.loginIp, "192.168.10.0/24");
  EXPECT_EQ(r.mac, pseudonyms.Mac("0a1b2c3d4e5f"));
  // The seed was given one source above; the other two are already in the record that UploadData
  // writes.
  EXPECT_EQ(r.sources.size(), 3u);
  EXPECT_NE(r.logText.find("下载完成 code:810"), std::string::npos);
  // The same record twice has one digest: it is stored once.
  EXPECT_EQ(reports[0].digest, reports[1].digest);
  // A version without a GameId part yields 0, which stands for no known game.
  EXPECT_EQ(ReportParser::GameOf("mini_downloader", "1.0.2|mini_downloader"), 0);
  EXPECT_EQ(ReportParser::GameOf("mini_downloader", "1.0.2|mini_downloader|GameId:12"), 12);
}

}  // namespace
