// Choosing and loading the windows' language.
#include "app/UiLanguage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The language part of a locale name such as "en_GB.UTF-8" or "zh_CN@pinyin", in lower case.
std::string LanguageOf(const std::string& locale) {
  // Without a separator find_first_of returns npos and substr keeps the whole string, so "zh"
  // passes unchanged while "en_GB.UTF-8" is cut to "en".
  std::string language = locale.substr(0, locale.find_first_of("_.@-"));
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return language;
}

// The whole language part has to match: "EN_us" is English, but "english" and an empty string give
// no result.
std::optional<UiLanguage::Language> Known(const std::string& locale) {
  const std::string language = LanguageOf(locale);
  if (language == "zh") return UiLanguage::Language::kChinese;
  if (language == "en") return UiLanguage::Language::kEnglish;
  return std::nullopt;
}

// Owns the installed translators, because Qt keeps only pointers to them and they must live as
// long as they are installed.
struct Loaded {
  UiLanguage::Language language = UiLanguage::Language::kChinese;
  std::vector<std::unique_ptr<QTranslator>> translators;
};

Loaded& State() {
  static Loaded loaded;
  return loaded;
}

}  // namespace

std::optional<UiLanguage::Language> UiLanguage::FromOption(const std::string& value) { return Known(value); }

UiLanguage::Language UiLanguage::FromEnvironment(const std::function<std::string(const char*)>& env) {
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  // The prefix test also rules out names such as "C.UTF-8", for which LANGUAGE is ignored.
  if (!locale.empty() && locale != "C" && locale != "POSIX" && locale.rfind("C.", 0) != 0) {
    const std::string list = env("LANGUAGE");
    size_t start = 0;
    while (start <= list.size()) {
      // The last entry has no colon, so its end is capped at the list's size. For "fr:en", "fr" is
      // unknown, start becomes 3, and "en" is taken from 3 to 5; had it failed too, start would be
      // 6 and the loop would end.
      const size_t end = std::min(list.find(':', start), list.size());
      if (auto language = Known(list.substr(start, end - start))) return *language;
      start = end + 1;
    }
  }
  return Known(locale).value_or(Language::kChinese);
}

UiLanguage::Language UiLanguage::FromEnvironment() {
  return FromEnvironment([](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  });
}

void UiLanguage::Unload() {
  Loaded& state = State();
  // Each translator is taken out of the application before clear() destroys it.
  for (auto& translator : state.translators) QCoreApplication::removeTranslator(translator.get());
  state.translators.clear();
  state.language = Language::kChinese;
}

bool UiLanguage::Apply(Language language) {
  Unload();
  Loaded& state = State();
  state.language = language;
  // The program's own texts are written in Chinese: only English needs a translation.
  std::vector<QString> files = {language == Language::kEnglish ? QStringLiteral("qtbase_en")
                                                               : QStringLiteral("qtbase_zh_CN")};
  // Comes after Qt's own file because Qt searches the translator installed last first.
  if (language == Language::kEnglish) files.push_back(QStringLiteral("lmxq_en"));
  bool complete = true;
  for (const QString& file : files) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(file, QStringLiteral(":/i18n"))) {
      // One missing file does not stop the rest: the others are still installed and the language
      // stays selected, with false as the only sign.
      complete = false;
      continue;
    }
    QCoreApplication::installTranslator(translator.get());
    state.translators.push_back(std::move(translator));
  }
  QLocale::setDefault(QLocale(language == Language::kEnglish ? QLocale::English : QLocale::Chinese,
                              language == Language::kEnglish ? QLocale::UnitedStates : QLocale::China));
  return complete;
}

UiLanguage::Language UiLanguage::Current() { return State().language; }

const char* UiLanguage::Code(Language language) { return language == Language::kEnglish ? "en" : "zh"; }
