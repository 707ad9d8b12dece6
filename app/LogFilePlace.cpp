// The log file's place.
#include "app/LogFilePlace.h"

std::string SetupLogFile(const std::string& configured, const std::string& home, const std::string& stateHome) {
  // A relative XDG_STATE_HOME is invalid by the XDG rules and is ignored.
  if (home.empty() || stateHome.empty() || stateHome.front() != '/') return configured;
  const std::string defaultState = home + "/.local/state/";
  if (configured.rfind(defaultState, 0) != 0) return configured;
  std::string base = stateHome;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + configured.substr(defaultState.size());
}
