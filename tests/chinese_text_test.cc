// Chinese transcripts as Chinese is written: digits, punctuation and simplified characters.
#include "text/chinese_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "text/transcript.h"

namespace quillmor_speech {
namespace {

// Percentages, decimals and four- or two-digit years become digits, while counts, clock times,
// degree words and a bare tens number stay spoken; the empty string and the bytes that are not
// UTF-8 come back as they were.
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
  // The spoken row is streamed on failure so the failing row is named.
  for (const auto& [spoken, written] : rows) EXPECT_EQ(chineseNumbers(spoken), written) << spoken;
}

// Concatenates `times` copies; zero or fewer gives the empty string.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// 一亿亿 (10^16) is the largest integer part written, 17 digits; rows needing more, or with a unit
// repeated past what the parser takes, stay in characters, and a run that stays leaves a following
// number free to be written.
TEST(ChineseText, NumbersTooLargeToWriteStayAsSpoken) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"一亿五千万点五", "150000000.5"},
      {"三万亿点五", "3000000000000.5"},
      {"百分之三万五千", "35000%"},
      {"一亿亿点五", "10000000000000000.5"},  // the largest written
      {"九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九点九", "9999999999999999.9"},
      {"十亿亿点五", "十亿亿点五"},
      {"一亿亿零一点五", "一亿亿零一点五"},
      {"九千亿亿亿点五", "九千亿亿亿点五"},
      {"百分之九" + repeated("亿", 12), "百分之九" + repeated("亿", 12)},
      {"百分之九" + repeated("亿", 12) + "点五", "百分之九" + repeated("亿", 12) + "点五"},
      {"一" + repeated("万", 5) + "点五", "一" + repeated("万", 5) + "点五"},
      {"九千亿亿亿五点五个", "九千亿亿亿五点五个"},  // its tail is no number of its own
      {"一万万点五", "100000000.5"},
      {repeated("零", 40) + "点五", repeated("零", 40) + "点五"},
      {"九千亿亿亿的三点五", "九千亿亿亿的3.5"},
  };
  for (const auto& [spoken, written] : rows) EXPECT_EQ(chineseNumbers(spoken), written) << spoken;
}

// Any run of numerals gives either its characters or a number that fits: no sign, no more than
// the 17 digits of 一亿亿 before a point.
TEST(ChineseText, EveryRunOfNumeralsIsWrittenWithinBounds) {
  // Numerals, units, the point and the percent words, mixed with characters that end a run, so
  // numbers start and stop anywhere in the string.
  const std::vector<std::string> alphabet = {"零", "一", "二", "五", "九", "两", "十", "百",
                                             "千", "万", "亿", "点", "分", "之", "年", "的"};
  // A fixed seed, so any failing string recurs on every run.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 48);
  for (int round = 0; round < 20000; ++round) {
    std::string spoken;
    for (int n = length(random); n > 0; --n) spoken += alphabet[pick(random)];
    const std::string written = chineseNumbers(spoken);
    // No sign may ever be written; ASSERT stops at the first bad string and prints it with its
    // output.
    ASSERT_EQ(written.find('-'), std::string::npos) << spoken << " → " << written;
    std::size_t run = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
      const bool digit = written[i] >= '0' && written[i] <= '9';
      // Counts consecutive integer digits; a '.' resets the count to 0 and the loop below skips
      // its fraction, so "12.5%" counts 2 and then 0.
      run = digit ? run + 1 : 0;
      if (written[i] == '.') {
        while (i + 1 < written.size() && written[i + 1] >= '0' && written[i + 1] <= '9') ++i;
      }
      ASSERT_LE(run, 17u) << spoken << " → " << written;
    }
  }
}

struct Row {
  std::vector<SpokenWord> words;
  bool isFinal;
  std::string text;
  bool ends = true;  // the sentence may end with the final (its utterance was not cut mid-way)
};

// Joins every run's text; begins is always true, and a null simplifier leaves characters as they
// are.
std::string textOf(const std::vector<SpokenWord>& words, bool isFinal, const std::string& locale,
                   const ChineseSimplifier* simplifier, bool ends = true) {
  WritingAids aids;
  aids.simplifier = simplifier;
  std::string text;
  for (const WrittenRun& run :
       writeTranscript(words, locale, isFinal, aids, {.begins = true, .ends = ends})) {
    text += run.text;
  }
  return text;
}

TEST(ChineseText, PunctuationAtClausePausesAndTheEnd) {
  // Each word is text, start, end and confidence. The 0.4 s gap after 走 exceeds
  // kClausePauseSeconds and writes "，", while the same gap after 的, or before 吗, writes none; 吗
  // and 呢 close with "？", and non-final rows or those with ends false get no closing mark.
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
      // A final cut where its sentence goes on has no closing mark.
      {{{"我们", 0, 0.3, {}}, {"走", 0.3, 0.5, {}}, {"他们", 0.9, 1.2, {}}, {"和", 1.2, 1.4, {}}},
       true,
       "我们走，他们和",
       false},
      {{{"你好", 0, 0.3, {}}, {"吗", 0.3, 0.5, {}}}, true, "你好吗", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(textOf(row.words, row.isFinal, "zh-CN", nullptr, row.ends), row.text);
  }
}

TEST(ChineseText, TraditionalCharactersAreSimplifiedInSimplifiedLocalesOnly) {
  std::optional<ChineseSimplifier> simplifier = ChineseSimplifier::make();
  // Stops this test when ICU lacks the transliteration, rather than comparing unsimplified text.
  ASSERT_TRUE(simplifier) << "ICU has no Traditional-Simplified transliteration";
  const std::vector<SpokenWord> words = {
      {"徵收", 0, 0.3, {}}, {"著", 0.3, 0.5, {}}, {"說話", 0.5, 0.8, {}}};
  // zh-CN and zh-SG simplify; zh-TW keeps the traditional characters.
  EXPECT_EQ(textOf(words, true, "zh-CN", &*simplifier), "征收着说话。");
  EXPECT_EQ(textOf(words, true, "zh-SG", &*simplifier), "征收着说话。");
  EXPECT_EQ(textOf(words, true, "zh-TW", &*simplifier), "徵收著說話。");
  // With the recognizer's dictionary, a word becomes only a word it has: the transliteration
  // also maps characters that simplified text keeps (显著, 俱乐部).
  const std::function<bool(const std::string&)> isWord = [](const std::string& word) {
    // The dictionary accepts only these three words, so 显著 and 俱乐部 keep their form.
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
  // Text already simplified, and ASCII, passes through unchanged.
  EXPECT_EQ(simplifier->simplify("已经简化 abc"), "已经简化 abc");
  EXPECT_EQ(simplifier->simplify("\xff"), "\xEF\xBF\xBD");
}

// Where the dictionary lacks a word's simplified form, its characters are simplified one by one,
// but those simplified text writes as themselves.
TEST(ChineseText, AWordWithoutASimplifiedEntryIsSimplifiedCharacterByCharacter) {
  std::optional<ChineseSimplifier> simplifier = ChineseSimplifier::make();
  ASSERT_TRUE(simplifier) << "ICU has no Traditional-Simplified transliteration";
  const std::function<bool(const std::string&)> isWord = [](const std::string& word) {
    // Only 征收 is a known word, so every other row goes through the character-by-character path.
    return word == "征收";
  };
  WritingAids aids;
  aids.simplifier = &*simplifier;
  aids.isWord = &isWord;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"徵收", "征收"},         {"徵", "征"},
      {"徵兆", "征兆"},         {"特徵", "特征"},
      {"後一页", "后一页"},     {"這麽", "这么"},
      {"說話", "说话"},         {"宫商角徵羽", "宫商角徵羽"},  // 徵 the note, zhǐ
      {"变徵之声", "变徵之声"}, {"显著", "显著"},
      {"著名", "著名"},         {"俱乐部", "俱乐部"},
      {"乾隆", "乾隆"},         {"慰藉", "慰藉"},
      {"大阪府", "大阪府"},     {"摔跤", "摔跤"},
      {"录像片", "录像片"},     {"苎麻", "苎麻"},
      {"显著特徵", "显著特征"}, {"已经简化", "已经简化"},
  };
  for (const auto& [spoken, written] : rows) {
    std::string text;
    // Each row is one final word, so its expected text gains the closing "。".
    for (const WrittenRun& run : writeTranscript({{spoken, 0, 0.3, {}}}, "zh-CN", true, aids)) {
      text += run.text;
    }
    EXPECT_EQ(text, written + "。") << spoken;
  }
  EXPECT_EQ(simplifier->simplifyEach("显著\xff"), "显著\xEF\xBF\xBD");
  EXPECT_EQ(simplifier->simplifyEach(""), "");
}

TEST(ChineseText, ANumberAcrossWordsTakesTheirCharacterWeightedConfidence) {
  const std::vector<SpokenWord> words = {
      {"百分之", 0, 0.3, 0.5}, {"八十", 0.3, 0.6, 0.8}, {"好", 0.6, 0.8, 1.0}};
  // 百分之 and 八十 merge into "80%", weighted by 3 and 2 characters.
  const std::vector<WrittenRun> runs = writeTranscript(words, "zh-CN", true, WritingAids{});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "80%");
  ASSERT_TRUE(runs[0].confidence);
  // (1.5 + 1.6) / 5 = 0.62.
  EXPECT_DOUBLE_EQ(*runs[0].confidence, (0.5 * 3 + 0.8 * 2) / 5);
  EXPECT_EQ(runs[1].text, "好");
  EXPECT_EQ(runs[2].text, "。");
  // The closing mark is punctuation written after a word and carries no confidence.
  EXPECT_FALSE(runs[2].confidence);
}

}  // namespace
}  // namespace quillmor_speech
