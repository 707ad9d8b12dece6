// EventLog: one line per event on standard error, "time event key=value ...", values
// quoted when they hold a space. Callers never pass a key or a password.
#pragma once

#include <string>
#include <utility>
#include <vector>

void LogEvent(const std::string& event, const std::vector<std::pair<std::string, std::string>>& fields = {});
