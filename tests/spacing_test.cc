// The joining of recognised words into a transcription's text and runs.
#include "text/spacing.h"

#include <gtest/gtest.h>

#include "text/transcript.h"

namespace quillmor_speech {
namespace {

// Each case gives the word before, the word after and the separator expected between them. There
// is no separator where either side of the boundary is Han, kana, hangul, or CJK or full-width
// punctuation. Otherwise there is one space, and that includes an empty word before and bytes that
// are not valid UTF-8.
TEST(TranscriptText, SeparatorDependsOnTheCharactersAtTheBoundary) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"go", "forward", " "},    {"去", "向前", ""},
      {"十", "米", ""},          {"用", "GPS", ""},   // a boundary of the two kinds: no space
      {"GPS", "定位", ""},       {"東京", "へ", ""},  // kanji, hiragana
      {"カタカナ", "です", ""},                       // katakana
      {"안녕", "하세요", ""},                         // hangul
      {"好", "。", ""},                               // CJK punctuation
      {"你好", "！", ""},                             // full-width punctuation
      {"𠀀", "a", ""},                                // an ideograph outside the basic plane
      {"café", "au", " "},                            // other scripts keep one space
      {"привет", "мир", " "},    {"", "word", " "},
      {"\xff", "\xe4\xb8", " "},  // invalid UTF-8 counts as a spaced script
  };
  for (const auto& [before, after, separator] : cases) {
    EXPECT_EQ(wordSeparator(before, after), separator) << before << "|" << after;
  }
}

// The text of a partial transcription of the words, without times or aids.
std::string partialText(const std::vector<std::string>& words, const std::string& locale) {
  std::vector<SpokenWord> spoken;
  // Each word gets zero times and no confidence. The false third argument gives a partial
  // transcription, which is why the expected texts end without punctuation.
  for (const std::string& word : words) spoken.push_back(SpokenWord{word, 0, 0, std::nullopt});
  std::string text;
  for (const WrittenRun& run : writeTranscript(spoken, locale, false, WritingAids{})) {
    text += run.text;
  }
  return text;
}

TEST(TranscriptText, EnglishPronounIsCapitalisedInEnglishLocalesOnly) {
  // English locales are matched whatever their case, with "-", "_" or alone as "en", but "eng"
  // does not count. Only the whole words i, i'm, i've, i'll and i'd become capitalised, and the
  // first word ("so" to "So") is capitalised in those same locales only.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"i", "en-US", "So I"},       {"i'm", "en-GB", "So I'm"},   {"i've", "en_US", "So I've"},
      {"i'll", "EN-us", "So I'll"}, {"i'd", "en", "So I'd"},      {"i", "zh-CN", "so i"},
      {"i", "fr-FR", "so i"},       {"i", "eng", "so i"},         {"it", "en-US", "So it"},
      {"ice", "en-US", "So ice"},   {"i'mm", "en-US", "So i'mm"}, {"hi", "en-US", "So hi"},
      {"ai", "en-US", "So ai"},     {"I", "en-US", "So I"},       {"i.", "en-US", "So i."},
  };
  for (const auto& [word, locale, written] : cases) {
    EXPECT_EQ(partialText({"so", word}, locale), written) << word << " in " << locale;
  }
}

// One case of writeTranscript: the spoken words with their confidences, the locale, and the runs
// expected back.
struct RunsCase {
  std::vector<SpokenWord> words;
  std::string locale;
  std::vector<WrittenRun> runs;
};

bool sameRuns(const std::vector<WrittenRun>& a, const std::vector<WrittenRun>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two optional confidences are equal when both are empty or both hold the same value. Exact
    // comparison holds here because 0.25, 0.5, 0.75 and 1.0 are exact doubles.
    if (a[i].text != b[i].text || a[i].confidence != b[i].confidence) return false;
  }
  return true;
}

std::string describe(const std::vector<WrittenRun>& runs) {
  std::string text;
  for (const WrittenRun& run : runs) {
    text += '[';
    text += run.text;
    if (run.confidence) {
      text += ':';
      // std::to_string gives six decimals, so {"I", 0.5} is shown as "[I:0.500000]".
      text += std::to_string(*run.confidence);
    }
    text += ']';
  }
  return text;
}

// Partial transcriptions (no closing punctuation) of words without pauses between them.
TEST(TranscriptText, RunsJoinWordsWithSeparatorsThatCarryNoConfidence) {
  // Each word keeps its own confidence in its own run, and every space is a run of its own with
  // none. 打开 and wifi meet with no separator run because of the Han boundary, and no words give no
  // runs.
  const std::vector<RunsCase> cases = {
      {{{"去", 0, 0, 0.5}, {"向前", 0, 0, 0.25}, {"十", 0, 0, 1.0}, {"米", 0, 0, 0.75}},
       "zh-CN",
       {{"去", 0.5}, {"向前", 0.25}, {"十", 1.0}, {"米", 0.75}}},
      {{{"i", 0, 0, 0.5}, {"think", 0, 0, 0.25}, {"i'm", 0, 0, std::nullopt}},
       "en-US",
       {{"I", 0.5},
        {" ", std::nullopt},
        {"think", 0.25},
        {" ", std::nullopt},
        {"I'm", std::nullopt}}},
      {{{"i", 0, 0, 0.5}, {"see", 0, 0, 0.5}},
       "de-DE",
       {{"i", 0.5}, {" ", std::nullopt}, {"see", 0.5}}},
      {{{"打开", 0, 0, 0.5}, {"wifi", 0, 0, 0.5}, {"and", 0, 0, 0.5}},
       "zh-CN",
       {{"打开", 0.5}, {"wifi", 0.5}, {" ", std::nullopt}, {"and", 0.5}}},
      {{{"one", 0, 0, std::nullopt}}, "en-US", {{"One", std::nullopt}}},
      {{}, "en-US", {}},
  };
  for (const RunsCase& c : cases) {
    std::vector<WrittenRun> runs = writeTranscript(c.words, c.locale, false, WritingAids{});
    EXPECT_TRUE(sameRuns(runs, c.runs)) << describe(runs) << " != " << describe(c.runs);
  }
}

}  // namespace
}  // namespace quillmor_speech
