// SettingsOverlay over Settings::Parse and Settings::SetCurrent.
#include "tests/support/SettingsOverlay.h"

namespace testsupport {

// Remembers the current settings, then parses the overlay over the built-in text. A refused
// overlay leaves the current settings in place, ok_ false and the reason in error_.
SettingsOverlay::SettingsOverlay(const std::string& overlay) {
  previous_ = platform::Settings::Current();
  std::optional<platform::Settings> settings =
      platform::Settings::Parse(platform::Settings::BuiltinText(), overlay, "test-overlay.ini", error_);
  if (!settings) return;
  platform::Settings::SetCurrent(*settings);
  ok_ = true;
}

SettingsOverlay::~SettingsOverlay() {
  if (previous_) platform::Settings::SetCurrent(*previous_);
}

}  // namespace testsupport
