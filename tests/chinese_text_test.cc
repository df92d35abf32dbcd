// Chinese transcripts as Chinese is written: digits, punctuation and simplified characters.
#include "text/chinese_text.h"

#include <gtest/gtest.h>

#include <functional>

#include "text/transcript.h"

namespace quillmor_speech {
namespace {

TEST(ChineseText, NumbersWhereChineseTextUsesDigits) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"百分之八十", "80%"},
      {"增长了百分之三点五", "增长了3.5%"},
      {"百分之一百", "100%"},
      {"百分之", "百分之"},
      {"二零零八年", "2008年"},
      {"九八年", "98年"},
      {"一九四九年十月", "1949年十月"},
      {"三年", "三年"},  // a count of years, not a year
      {"三点五", "3.5"},
      {"零点二五米", "0.25米"},
      {"十二点五", "12.5"},
      {"三点十分", "三点十分"},  // a clock time stays
      {"三点一刻", "三点一刻"},
      {"一点点", "一点点"},
      {"三个人", "三个人"},
      {"十分好", "十分好"},
      {"二十", "二十"},
      {"", ""},
      {"\xff\xfe", "\xff\xfe"},
  };
  for (const auto& [spoken, written] : rows) EXPECT_EQ(chineseNumbers(spoken), written) << spoken;
}

struct Row {
  std::vector<SpokenWord> words;
  bool isFinal;
  std::string text;
};

std::string textOf(const std::vector<SpokenWord>& words, bool isFinal, const std::string& locale,
                   const ChineseSimplifier* simplifier) {
  WritingAids aids;
  aids.simplifier = simplifier;
  std::string text;
  for (const WrittenRun& run : writeTranscript(words, locale, isFinal, aids)) text += run.text;
  return text;
}

TEST(ChineseText, PunctuationAtClausePausesAndTheEnd) {
  const std::vector<Row> rows = {
      {{{"去", 0, 0.3, {}}, {"向前", 0.3, 0.6, {}}, {"十", 0.6, 0.8, {}}, {"米", 0.8, 1, {}}},
       true,
       "去向前十米。"},
      {{{"你好", 0, 0.3, {}}, {"吗", 0.3, 0.5, {}}}, true, "你好吗？"},
      {{{"你", 0, 0.3, {}}, {"呢", 0.3, 0.5, {}}}, true, "你呢？"},
      {{{"我们", 0, 0.3, {}}, {"走", 0.3, 0.5, {}}, {"他们", 0.9, 1.2, {}}, {"留下", 1.2, 1.5, {}}},
       true,
       "我们走，他们留下。"},
      {{{"我们", 0, 0.3, {}}, {"走", 0.3, 0.5, {}}, {"他们", 0.9, 1.2, {}}}, false, "我们走，他们"},
      {{{"我", 0, 0.3, {}}, {"的", 0.3, 0.5, {}}, {"书", 1.0, 1.2, {}}}, true, "我的书。"},
      {{{"你", 0, 0.3, {}}, {"知道", 0.3, 0.5, {}}, {"吗", 1.0, 1.2, {}}}, true, "你知道吗？"},
      {{{"百分之", 0, 0.3, {}}, {"八十", 0.3, 0.6, {}}, {"的", 0.6, 0.8, {}}, {"人", 0.8, 1, {}}},
       true,
       "80%的人。"},
      {{{"二零", 0, 0.3, {}}, {"零八年", 0.3, 0.6, {}}}, true, "2008年。"},
      {{{"打开", 0, 0.3, {}}, {"wifi", 0.3, 0.6, {}}, {"and", 0.6, 0.8, {}}},
       true,
       "打开wifi and。"},
  };
  for (const Row& row : rows) EXPECT_EQ(textOf(row.words, row.isFinal, "zh-CN", nullptr), row.text);
}

TEST(ChineseText, TraditionalCharactersAreSimplifiedInSimplifiedLocalesOnly) {
  std::optional<ChineseSimplifier> simplifier = ChineseSimplifier::make();
  ASSERT_TRUE(simplifier) << "ICU has no Traditional-Simplified transliteration";
  const std::vector<SpokenWord> words = {
      {"徵收", 0, 0.3, {}}, {"著", 0.3, 0.5, {}}, {"說話", 0.5, 0.8, {}}};
  EXPECT_EQ(textOf(words, true, "zh-CN", &*simplifier), "征收着说话。");
  EXPECT_EQ(textOf(words, true, "zh-SG", &*simplifier), "征收着说话。");
  EXPECT_EQ(textOf(words, true, "zh-TW", &*simplifier), "徵收著說話。");
  // With the recognizer's dictionary, a word becomes only a word it has: the transliteration
  // also maps characters that simplified text keeps (显著, 俱乐部).
  const std::function<bool(const std::string&)> isWord = [](const std::string& word) {
    return word == "征收" || word == "着" || word == "说话";
  };
  WritingAids aids;
  aids.simplifier = &*simplifier;
  aids.isWord = &isWord;
  const std::vector<SpokenWord> kept = {
      {"徵收", 0, 0.3, {}}, {"显著", 0.3, 0.5, {}}, {"俱乐部", 0.5, 0.8, {}}, {"著", 0.8, 1, {}}};
  std::string text;
  for (const WrittenRun& run : writeTranscript(kept, "zh-CN", true, aids)) text += run.text;
  EXPECT_EQ(text, "征收显著俱乐部着。");
  EXPECT_EQ(simplifier->simplify("已经简化 abc"), "已经简化 abc");
  EXPECT_EQ(simplifier->simplify("\xff"), "\xEF\xBF\xBD");
}

TEST(ChineseText, ANumberAcrossWordsTakesTheirCharacterWeightedConfidence) {
  const std::vector<SpokenWord> words = {
      {"百分之", 0, 0.3, 0.5}, {"八十", 0.3, 0.6, 0.8}, {"好", 0.6, 0.8, 1.0}};
  const std::vector<WrittenRun> runs = writeTranscript(words, "zh-CN", true, WritingAids{});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "80%");
  ASSERT_TRUE(runs[0].confidence);
  EXPECT_DOUBLE_EQ(*runs[0].confidence, (0.5 * 3 + 0.8 * 2) / 5);
  EXPECT_EQ(runs[1].text, "好");
  EXPECT_EQ(runs[2].text, "。");
  EXPECT_FALSE(runs[2].confidence);
}

}  // namespace
}  // namespace quillmor_speech
