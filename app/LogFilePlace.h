// Where lmxq-setup writes its log: the configured file, with the XDG state directory
// honoured when the configuration names the default place under ~/.local/state.
#pragma once

#include <string>

// `configured` as the settings give it (home already expanded); `home` and `stateHome`
// are $HOME and $XDG_STATE_HOME (either may be empty).
std::string SetupLogFile(const std::string& configured, const std::string& home, const std::string& stateHome);
