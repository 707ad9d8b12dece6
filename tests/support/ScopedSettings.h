// Makes an overlay of build settings current for one test and restores the previous
// settings afterwards:
//   testsupport::ScopedSettings s("[network]\nca_bundle = " + ca.caCert + "\n");
#pragma once

#include <optional>
#include <string>

#include "commonlib/platform/Settings.h"

namespace testsupport {

class ScopedSettings {
 public:
  // Fails the current test (and keeps the old settings) when the overlay is invalid.
  explicit ScopedSettings(const std::string& overlay);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  std::optional<platform::Settings> previous_;
};

}  // namespace testsupport
