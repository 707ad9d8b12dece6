// DashboardText: the dashboard's words in Chinese and English.
#pragma once

#include <string>

enum class Language;

// The text of `id` in `language`; the id itself when there is none.
const char* Text(Language language, const std::string& id);
