// Text, number, URL, size/time and process helpers.
#include "commonlib/util/CommonUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "commonlib/log/TraceLogger.h"
#include "tests/support/TempDir.h"

namespace {

struct SizeCase {
  uint64_t bytes;
  const char* spaced;
  const char* compact;
};

TEST(CommonUtilsTest, FormatSizeUnitsSwitchAtThousand) {
  const SizeCase cases[] = {
      {0, "0 B", "0B"},
      {999, "999 B", "999B"},
      {1000, "0.98 KB", "0.98KB"},
      {1023, "1.00 KB", "1.00KB"},
      {1024, "1.00 KB", "1.00KB"},
      {1536, "1.50 KB", "1.50KB"},
      {1023999, "1000.00 KB", "1000.00KB"},
      {1024000, "0.98 MB", "0.98MB"},
      {1048575, "1.00 MB", "1.00MB"},
      {1310720, "1.25 MB", "1.25MB"},
      {157286400, "150.00 MB", "150.00MB"},
      {1024ULL * 1024 * 1024 * 1000, "0.98 TB", "0.98TB"},
      {1000ULL * 1024 * 1024 * 1024 * 1024, "1000.00 TB", "1000.00TB"},
      {UINT64_MAX, "16777216.00 TB", "16777216.00TB"},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes, true), c.spaced) << c.bytes;
    EXPECT_EQ(FormatSize(c.bytes, false), c.compact) << c.bytes;
  }
}

TEST(CommonUtilsTest, FormatTimeUsesLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatTime(1501578307), "2017-08-01 09:05:07");
  EXPECT_EQ(FormatTime(0), "1970-01-01 00:00:00");
  setenv("TZ", "CST-8", 1);  // UTC+8, as on the original machines
  tzset();
  EXPECT_EQ(FormatTime(1501578307), "2017-08-01 17:05:07");
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(CommonUtilsTest, FileTimeToUnix) {
  // 2017-08-01 09:05:07 UTC as 100 ns ticks since 1601, plus a fraction that is cut off.
  const uint64_t fileTime = (1501578307ULL * 10000000ULL) + 116444736000000000ULL + 9999000ULL;
  EXPECT_EQ(FileTimeToUnix(uint32_t(fileTime), uint32_t(fileTime >> 32)), 1501578307);
  EXPECT_EQ(FileTimeToUnix(uint32_t(116444736000000000ULL), uint32_t(116444736000000000ULL >> 32)), 0);
  // One day before 1970 stays negative.
  const uint64_t before = 116444736000000000ULL - 86400ULL * 10000000ULL;
  EXPECT_EQ(FileTimeToUnix(uint32_t(before), uint32_t(before >> 32)), -86400);
}

struct SplitCase {
  const char* text;
  const char* separator;
  std::vector<std::string> pieces;
};

TEST(CommonUtilsTest, SplitKeepsEmptyPieces) {
  const SplitCase cases[] = {
      {"", ";", {""}},
      {";", ";", {"", ""}},
      {"a;;b;", ";", {"a", "", "b", ""}},
      {"a;b", ";", {"a", "b"}},
      {"abc", ";", {"abc"}},
      {";a", ";", {"", "a"}},
      {"a::b::", "::", {"a", "b", ""}},
      {"a;b", "", {"a;b"}},
      {"/home/x", "/", {"", "home", "x"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> out = {"stale"};
    Split(c.text, c.separator, out);
    EXPECT_EQ(out, c.pieces) << c.text;
    if (std::string(c.separator) != ";") continue;
    std::vector<std::string> narrow = {"stale"};
    SplitBySemicolonA(c.text, narrow);
    EXPECT_EQ(narrow, c.pieces) << c.text;
    std::list<std::string> linked = {"stale"};
    SplitBySemicolon(c.text, linked);
    EXPECT_EQ(std::vector<std::string>(linked.begin(), linked.end()), c.pieces) << c.text;
  }
}

TEST(CommonUtilsTest, HttpsDetection) {
  EXPECT_FALSE(IsHttpsUrl("https"));
  EXPECT_TRUE(IsHttpsUrl("https:"));
  EXPECT_TRUE(IsHttpsUrl("https://a.example/x"));
  EXPECT_FALSE(IsHttpsUrl("HTTPS://a.example/x"));
  EXPECT_FALSE(IsHttpsUrl("http://a.example/x"));
  EXPECT_FALSE(IsHttpsUrl(""));
}

struct UrlCase {
  const char* url;
  const char* host;
  int port;
};

TEST(CommonUtilsTest, HostAndPortFromUrl) {
  const UrlCase cases[] = {
      {"http://update.lmxq.example/lminstall.txt", "update.lmxq.example", 80},
      {"https://update.lmxq.example/lminstall.txt", "update.lmxq.example", 443},
      {"http://log.lmxq.example:8080/api/xq", "log.lmxq.example", 8080},
      {"https://127.0.0.2:8443", "127.0.0.2", 8443},
      {"http://a.example/path:x/y", "a.example", 80},  // a colon in the path yields no digits
      {"https://a.example/path:x/y", "a.example", 443},
      {"http://a.example:0/x", "a.example", 80},
      {"cdn-1.example.com:81/file", "cdn-1.example.com", 81},  // no scheme: scan from the start
      {"http://my_host.example/x", "my", 80},                  // an underscore ends the host
      {"", "", 80},
      // User names, passwords and IPv6 literals are read as libcurl reads them.
      {"http://user@host.example/", "host.example", 80},
      {"http://u:p@dl.example:8080/x", "dl.example", 8080},
      {"https://u:p:q@dl.example/x", "dl.example", 443},
      {"http://[::1]:8080/x", "[::1]", 8080},
      {"https://[2001:db8::1]/x", "[2001:db8::1]", 443},
      {"http://dl.example:8080?q=1:2", "dl.example", 8080},
      {"http://dl.example#frag:9", "dl.example", 80},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(GetHostFromUrl(c.url), c.host) << c.url;
    EXPECT_EQ(GetPortFromUrl(c.url), c.port) << c.url;
  }
}

TEST(CommonUtilsTest, SplitUrlAndCredentialsKeptOutOfText) {
  UrlParts parts;
  ASSERT_TRUE(SplitUrl("https://u:p%40ss@dl.example:8443/a/b?c", parts));
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.user, "u");
  EXPECT_EQ(parts.password, "p%40ss");
  EXPECT_EQ(parts.host, "dl.example");
  EXPECT_EQ(parts.port, 8443);
  ASSERT_TRUE(SplitUrl("dl.example/x", parts));  // no scheme: http
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.port, 0);
  ASSERT_TRUE(SplitUrl("ftp://dl.example/x", parts));
  EXPECT_EQ(parts.scheme, "ftp");
  EXPECT_FALSE(SplitUrl("http://", parts));
  EXPECT_FALSE(SplitUrl("http://a b/", parts));

  const struct {
    const char* text;
    const char* clean;
  } cases[] = {
      {"url:http://u:p@dl.example:8080/x ip:1", "url:http://dl.example:8080/x ip:1"},
      {"http://user@dl.example/", "http://dl.example/"},
      {"https://dl.example/a@b", "https://dl.example/a@b"},  // an "@" in the path is no password
      {"a http://x:y@h1/ and https://z@h2/p", "a http://h1/ and https://h2/p"},
      {"no url here", "no url here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripUrlCredentials(c.text), c.clean) << c.text;
}

TEST(CommonUtilsTest, PutHttpsFirstKeepsOrderWithinGroups) {
  std::list<std::string> urls = {"http://a", "https://b", "http://c", "https://d", "ftp://e"};
  PutHttpsFirst(urls);
  EXPECT_EQ(urls, (std::list<std::string>{"https://b", "https://d", "http://a", "http://c", "ftp://e"}));
  std::list<std::string> plain = {"http://c", "http://a"};
  PutHttpsFirst(plain);
  EXPECT_EQ(plain, (std::list<std::string>{"http://c", "http://a"}));
  std::list<std::string> empty;
  PutHttpsFirst(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(CommonUtilsTest, NumericAddress) {
  EXPECT_TRUE(IsNumericAddress("127.0.0.2"));
  EXPECT_TRUE(IsNumericAddress("1..2"));  // the dotted form is not checked further
  EXPECT_FALSE(IsNumericAddress(""));
  EXPECT_FALSE(IsNumericAddress("a.example"));
  EXPECT_FALSE(IsNumericAddress("127.0.0.1:80"));
  EXPECT_FALSE(IsNumericAddress("::1"));
}

TEST(CommonUtilsTest, NumbersAndText) {
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(UIntToString(4294967295u), "4294967295");
  EXPECT_EQ(ToInt("  12abc"), 12);
  EXPECT_EQ(ToInt("-7"), -7);
  EXPECT_EQ(ToInt("+7"), 7);
  EXPECT_EQ(ToInt("abc"), 0);
  EXPECT_EQ(ToInt(""), 0);
  EXPECT_EQ(ToInt("99999999999"), INT32_MAX);
  EXPECT_EQ(ToInt64("4294967308"), 4294967308LL);
  EXPECT_EQ(ToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ToInt64("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(ToLower("AbC-Ü9"), "abc-Ü9");

  std::string text = " \t a b \r\n";
  Trim(text);
  EXPECT_EQ(text, "a b");
  text = " \t\n ";
  Trim(text);
  EXPECT_EQ(text, "");

  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("a/b/c", "/", "\\\\"), "a\\\\b\\\\c");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "b", ""), "ac");
  EXPECT_EQ(Concat("ab", "cd"), "abcd");
}

TEST(CommonUtilsTest, Formatting) {
  EXPECT_EQ(FormatW("%s\\xqinstall_%d.ini", "/tmp/p", -5), "/tmp/p\\xqinstall_-5.ini");
  EXPECT_EQ(FormatA("%llu", 18446744073709551615ULL), "18446744073709551615");
  EXPECT_EQ(FormatW("%s", ""), "");
  const char* noFormat = nullptr;
  EXPECT_EQ(FormatW(noFormat), "");
  const std::string big(5000, 'x');
  EXPECT_EQ(FormatA("[%s]", big.c_str()), "[" + big + "]");
}

TEST(CommonUtilsTest, ConversionsKeepValidTextAndReplaceInvalid) {
  const std::string chinese = "安装云岭王朝";
  EXPECT_EQ(WideToAnsi(chinese), chinese);
  EXPECT_EQ(Utf8ToWide(chinese), chinese);
  EXPECT_EQ(WideToUtf8(""), "");
  EXPECT_EQ(WideToAnsi("a\xFF"
                       "b"),
            "a b");
  EXPECT_EQ(AnsiToWide("a\xC0\xAF"
                       "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");                                                                 // overlong "/"
  EXPECT_EQ(WideToUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
  EXPECT_EQ(WideToAnsi("\xE5\xAE"), "  ");                                        // cut short
}

TEST(CommonUtilsTest, ModuleDirIsTheTestProgramsDirectory) {
  const std::string dir = GetModuleDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path().string(), dir);
  EXPECT_EQ(GetModuleDir(), dir);
}

}  // namespace
