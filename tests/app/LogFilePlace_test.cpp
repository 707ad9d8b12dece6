// Where lmxq-setup logs: the XDG state directory replaces the default place only.
#include "app/LogFilePlace.h"

#include <gtest/gtest.h>

namespace {

// The state home is used only when the configured path equals the default under the home directory
// and the state home is absolute. The tail lmxq/lmxq.log is then joined with a single slash,
// whether or not the state home ends in one. With an empty home there is no default to match, so
// the configured path stays.
TEST(LogFilePlace, StateHomeReplacesOnlyTheDefaultPlace) {
  const struct {
    const char* configured;
    const char* home;
    const char* stateHome;
    const char* expected;
  } cases[] = {
      {"/home/u/.local/state/lmxq/lmxq.log", "/home/u", "/var/state/u", "/var/state/u/lmxq/lmxq.log"},
      {"/home/u/.local/state/lmxq/lmxq.log", "/home/u", "/var/state/u/", "/var/state/u/lmxq/lmxq.log"},
      {"/home/u/.local/state/lmxq/lmxq.log", "/home/u", "", "/home/u/.local/state/lmxq/lmxq.log"},
      {"/home/u/.local/state/lmxq/lmxq.log", "/home/u", "relative/state", "/home/u/.local/state/lmxq/lmxq.log"},
      {"/srv/logs/lmxq.log", "/home/u", "/var/state/u", "/srv/logs/lmxq.log"},  // chosen on purpose
      {"/home/u/.local/state/lmxq/lmxq.log", "", "/var/state/u", "/home/u/.local/state/lmxq/lmxq.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupLogFile(c.configured, c.home, c.stateHome), c.expected) << c.configured << " " << c.stateHome;
  }
}

}  // namespace
