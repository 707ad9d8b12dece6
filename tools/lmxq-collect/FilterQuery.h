// FilterQuery: the dashboard's and the API's query parameters (game, version, from,
// to, lang) read into a filter, and written back for links.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/lmxq-collect/Dashboard.h"
#include "tools/lmxq-collect/Figures.h"

// `params` are the decoded query parameters. Dates are YYYY-MM-DD (UTC; "to" counts
// its whole day) or seconds since 1970; without them the last seven days up to today.
FigureFilter ReadFilter(const std::multimap<std::string, std::string>& params, int64_t now);

// "zh" or "en" from the lang parameter, else from Accept-Language (Chinese first).
Language ReadLanguage(const std::multimap<std::string, std::string>& params, const std::string& acceptLanguage);

// The filter parameters as a query string (without lang), percent-encoded.
std::string FilterQueryString(const std::multimap<std::string, std::string>& params);
