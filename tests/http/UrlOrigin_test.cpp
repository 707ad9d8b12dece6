// Origins of URLs and the CDN's URL on another host, read with libcurl's URL parser.
#include "commonlib/http/UrlOrigin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlOriginTest, OneOriginPerSchemeHostAndPort) {
  struct Case {
    std::string url;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"http://example.com/a", "http://example.com:80"},
      {"HTTP://Example.COM:80/b?x", "http://example.com:80"},
      {"https://user:pw@example.com/c", "https://example.com:443"},
      {"http://127.0.0.1:8080/f.bin", "http://127.0.0.1:8080"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
}

TEST(UrlOriginTest, TheCdnUrlChangesTheHostPartOnlyAndDropsTheCredentials) {
  struct Case {
    std::string url;
    std::string host;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:81/mirror/127.0.0.1/f.bin?from=127.0.0.1", "127.0.0.5",
       "http://127.0.0.5:81/mirror/127.0.0.1/f.bin?from=127.0.0.1"},
      {"https://user:secret@dl.example.com/f.bin", "cdn.example.net", "https://cdn.example.net/f.bin"},
      {"http://user@a.example/f", "cdn.example:8080", "http://cdn.example:8080/f"},
      {"http://a.example/f#part", "[::1]", "http://[::1]/f#part"},
      {"http://a.example/f", "", ""},
      {"http://a.example/f", "evil.example/x", ""},
      {"http://a.example/f", "x@evil.example", ""},
      {"no url", "cdn.example", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlOnHost(c.url, c.host), c.want) << c.url << " on " << c.host;
}

}  // namespace
