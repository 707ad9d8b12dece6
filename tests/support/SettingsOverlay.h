// SettingsOverlay: makes the build settings plus an overlay text current for the
// life of the object (points endpoints and resolvers at loopback servers in tests),
// then restores the settings that were current before.
#pragma once

#include <optional>
#include <string>

#include "commonlib/platform/Settings.h"

namespace testsupport {

class SettingsOverlay {
 public:
  // `overlay` in the settings file form ("[network]\npublic_resolvers = ...").
  // A text the settings refuse fails the calling test (check Ok()).
  explicit SettingsOverlay(const std::string& overlay);
  ~SettingsOverlay();
  SettingsOverlay(const SettingsOverlay&) = delete;
  SettingsOverlay& operator=(const SettingsOverlay&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  std::optional<platform::Settings> previous_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testsupport
