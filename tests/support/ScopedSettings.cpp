// Swapping the current settings for a test.
#include "tests/support/ScopedSettings.h"

#include <gtest/gtest.h>

namespace testsupport {

// Lays the overlay over the built-in text, not over the current settings, so nested objects do not
// add up. previous_ is filled only after a successful parse, which tells the destructor whether to
// restore.
ScopedSettings::ScopedSettings(const std::string& overlay) {
  std::string error;
  auto parsed = platform::Settings::Parse(platform::Settings::BuiltinText(), overlay, "test overlay", error);
  if (!parsed) {
    ADD_FAILURE() << "bad settings overlay: " << error;
    return;
  }
  previous_ = platform::Settings::Current();
  platform::Settings::SetCurrent(*parsed);
}

ScopedSettings::~ScopedSettings() {
  if (previous_) platform::Settings::SetCurrent(*previous_);
}

}  // namespace testsupport
