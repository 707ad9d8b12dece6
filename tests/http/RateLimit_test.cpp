// The shared rate limit: how long a receiver waits after booking what it took in, on
// the manual tick clock.
#include "commonlib/http/RateLimit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RateLimitTest, WaitsAsLongAsTheBookedBytesAreAheadOfTheRate) {
  struct Step {
    uint64_t bytes;
    uint32_t atMs;  // since the first booking
    uint32_t waitMs;
  };
  struct Case {
    const char* name;
    uint64_t rate;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"on schedule", 1000, {{100, 0, 100}, {100, 100, 100}, {100, 200, 100}}},
      {"two receivers share the rate", 1000, {{100, 0, 100}, {100, 0, 200}, {100, 0, 300}}},
      {"behind schedule: no wait", 1000, {{100, 0, 100}, {100, 150, 50}, {50, 240, 10}}},
      // A quiet spell earns at most 250 ms of credit: 1000 bytes after 5 s wait 750 ms.
      {"no burst after a stall", 1000, {{100, 0, 100}, {1000, 5100, 750}}},
      {"large rates", 8 * 1024 * 1024, {{256 * 1024, 0, 31}, {256 * 1024, 10, 52}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRateLimit limit(c.rate);
    const uint32_t start = 0xFFFFFF00u;  // across the tick counter's wrap
    for (const Step& s : c.steps) EXPECT_EQ(limit.Book(s.bytes, start + s.atMs), s.waitMs) << s.atMs;
  }
}

TEST(RateLimitTest, HoldsTheRateOverALongRun) {
  // 8 MiB/s taken in 256 KiB pieces, each as soon as the wait allows: after an hour
  // the booked bytes are within one piece of the rate.
  const uint64_t rate = 8 * 1024 * 1024, piece = 256 * 1024;
  CRateLimit limit(rate);
  uint64_t now = 0, taken = 0;
  while (now < 3600 * 1000) {
    now += limit.Book(piece, static_cast<uint32_t>(now));
    taken += piece;
  }
  const double expected = static_cast<double>(rate) * static_cast<double>(now) / 1000.0;
  EXPECT_NEAR(static_cast<double>(taken), expected, static_cast<double>(piece) + rate / 1000.0);
}

TEST(RateLimitTest, DownloadsOfOneFileShareOneLimit) {
  const auto a = CRateLimit::Shared("/tmp/a.lmdt", 1000);
  const auto b = CRateLimit::Shared("/tmp/a.lmdt", 1000);
  const auto other = CRateLimit::Shared("/tmp/b.lmdt", 1000);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_NE(CRateLimit::Shared("/tmp/a.lmdt", 2000), a);
}

}  // namespace
