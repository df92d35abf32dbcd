// The locales this program offers, one row each: how its text is written, which entry of the
// model catalogue holds its model, and what probe says of it. The probe lists the rows, the
// transcript writer picks its rules by them, and the shipped catalogue (data/catalogue.json)
// holds an entry under each row's model entry.
//
// Adding a locale is a row here, its model in the catalogue, and, when its language is written
// by rules the program does not have yet, those rules in text/ with a value of TextRules.
//
// Thread safety: constant data and pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace quillmor_speech {

// Which rules of text/ write a language's transcripts.
enum class TextRules {
  english,  // capitals, names, digits and punctuation (text/english_text.h)
  chinese,  // Chinese punctuation, digits and, where written so, simplified characters
            // (text/chinese_text.h)
  joined,   // the words joined as their script joins them (text/spacing.h): every language
            // without rules of its own
};

// What probe says of a locale.
enum class ProbeListing {
  engineStatus,  // listed, with the status the engine gives its model
  notListed,     // left out
};

struct KnownLocale {
  std::string_view identifier;  // as probe lists it and a host asks for it: "en-US"
  TextRules text;               // the rules of its language (the subtag before "-")
  std::string_view modelEntry;  // its key in the catalogue: the identifier's canonical form
  ProbeListing probe;
};

// In the order probe asks the engine about them.
inline constexpr KnownLocale kKnownLocales[] = {
    {"zh-CN", TextRules::chinese, "zh-CN", ProbeListing::engineStatus},
    {"en-US", TextRules::english, "en-US", ProbeListing::engineStatus},
};

// The rules that write a locale as a request spells it ("en-US", "en_GB", "EN", "zh-Hant-TW"):
// those of the first row of the same language (the subtag before "-" or "_", in any case), or
// TextRules::joined when no row has that language.
TextRules textRulesOf(std::string_view locale);

}  // namespace quillmor_speech
