// What no log line may show: the user name and password of a URL.
#pragma once

#include <string>

// The text with the user name and password of every URL in it removed ("http://u:p@h/"
// becomes "http://h/"), for log lines and messages.
std::string StripUrlCredentials(const std::string& text);
