// The language of the windows: Chinese (the texts as written, and the default) or
// English (the compiled translation). `--lang` forces one; otherwise the locale's
// message language decides. Qt's own texts (the folder dialog, an edit's menu) follow
// through Qt's translations, which are compiled into the program.
#pragma once

#include <functional>
#include <optional>
#include <string>

class UiLanguage {
 public:
  enum class Language { kChinese, kEnglish };

  // "zh" or "en" (any letter case, also with a region such as "zh_CN"); none otherwise.
  static std::optional<Language> FromOption(const std::string& value);
  // The first of LANGUAGE's entries that is Chinese or English wins; otherwise the
  // locale that rules messages (LC_ALL, then LC_MESSAGES, then LANG) when it is one of
  // the two; otherwise Chinese. As with gettext, LANGUAGE counts only for a locale other
  // than C or POSIX. `env` reads a variable ("" when unset).
  static Language FromEnvironment(const std::function<std::string(const char*)>& env);
  static Language FromEnvironment();

  // Loads the translations for `language` into the application, replacing those of an
  // earlier call; false when a bundled translation is missing.
  static bool Apply(Language language);
  static Language Current();
  // Removes what Apply loaded: the texts as written, Qt's own in English.
  static void Unload();
  // "zh" or "en".
  static const char* Code(Language language);
};
