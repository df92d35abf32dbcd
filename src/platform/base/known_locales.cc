#include "platform/base/known_locales.h"

#include <cstddef>

namespace quillmor_speech {

namespace {

// The language subtag of a locale: the text before the first "-" or "_".
std::string_view languageOf(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("-_"));
}

// ASCII letters compared without case; any other byte as it is.
bool sameLanguage(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TextRules textRulesOf(std::string_view locale) {
  const std::string_view language = languageOf(locale);
  for (const KnownLocale& known : kKnownLocales) {
    if (sameLanguage(language, languageOf(known.identifier))) return known.text;
  }
  return TextRules::joined;
}

}  // namespace quillmor_speech
