// Spoken English numbers against the digits prose writes, one class of number per table.
#include "text/english_numbers.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace quillmor_speech {
namespace {

// The words with each number phrase replaced by its written form.
std::string written(const std::string& spoken) {
  // Splitting on whitespace turns the empty string into no words, which yields "".
  std::vector<std::string> words;
  std::istringstream in(spoken);
  for (std::string word; in >> word;) words.push_back(word);
  std::string text;
  // Index of the first word not yet copied. The loops below assume phrases come ordered by first
  // and do not overlap.
  std::size_t next = 0;
  // Joins pieces with one space and no leading space.
  const auto add = [&](const std::string& piece) { text += (text.empty() ? "" : " ") + piece; };
  for (const NumberPhrase& phrase : englishNumbers(words)) {
    for (; next < phrase.first; ++next) add(words[next]);
    add(phrase.written);
    // Skips the phrase's words. For "one hundred five people", the phrase first 0, count 3 gives
    // "105", next becomes 3, and "people" follows.
    next = phrase.first + phrase.count;
  }
  // Copies the words after the last phrase, or all of them when there is none.
  for (; next < words.size(); ++next) add(words[next]);
  return text;
}

void expectRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Streams the spoken row so a failure names its row.
  for (const auto& [spoken, expected] : rows) EXPECT_EQ(written(spoken), expected) << spoken;
}

// Cardinals of ten and up become digits. A number with a thousand or more gets commas from five
// digits up ("40,000"), while four digits ("1000", "2008") get none. A round count of millions
// keeps its scale word ("5 million"). A bare scale after "the" or in a plural is left as said.
TEST(EnglishNumbers, CardinalsFromTenUpAreDigitsAndZeroToNineStayWords) {
  expectRows({
      {"ten of clubs", "10 of clubs"},
      {"twenty five to thirty", "25 to 30"},
      {"go forward ten meters", "go forward 10 meters"},
      {"one hundred and five", "105"},
      {"one hundred five people", "105 people"},
      {"a hundred", "100"},
      {"a hundred and fifty pages", "150 pages"},
      {"a thousand years", "1000 years"},
      {"two thousand and eight", "2008"},
      {"forty thousand", "40,000"},
      {"three hundred twenty thousand four hundred", "320,400"},
      {"five million people", "5 million people"},
      {"two million three hundred thousand", "2,300,000"},
      {"nine lives", "nine lives"},
      {"one of them", "one of them"},
      {"zero", "zero"},
      {"a man", "a man"},
      {"hundreds of them", "hundreds of them"},
      {"the hundred", "the hundred"},  // a count without its number is no number
  });
}

// Two spoken pairs make a four-digit year: "nineteen" then "eighty four" gives 1984. "oh" stands
// for a zero digit only when a digit follows it, as in "nineteen oh five" giving 1905.
TEST(EnglishNumbers, YearsAreWrittenWithoutAComma) {
  expectRows({
      {"in nineteen eighty four", "in 1984"},
      {"fourteen fifty five", "1455"},
      {"nineteen oh five", "1905"},
      {"nineteen hundred", "1900"},
      {"twenty twenty", "2020"},
      {"twenty twenty four", "2024"},
      {"in two thousand and eight", "in 2008"},
      {"nineteen oh", "nineteen oh"},  // no year: "oh" without its digit
  });
}

// "per cent" counts as "percent". Dollars and cents merge into one amount with two cent digits, so
// "two dollars five cents" gives $2.05. Cents alone follow the ten-and-up rule: 50 cents becomes
// digits, five cents stays words.
TEST(EnglishNumbers, DecimalsPercentagesAndMoney) {
  expectRows({
      {"three point five", "3.5"},
      {"zero point two five", "0.25"},
      {"three point oh one", "3.01"},
      {"the point five", "the point five"},
      {"fifty percent", "50%"},
      {"five percent", "5%"},
      {"three point five percent", "3.5%"},
      {"ten per cent", "10%"},
      {"five dollars", "$5"},
      {"one dollar", "$1"},
      {"two dollars and fifty cents", "$2.50"},
      {"two dollars five cents", "$2.05"},
      {"twenty five dollars", "$25"},
      {"five million dollars", "$5 million"},
      {"fifty cents", "50 cents"},
      {"five cents", "five cents"},
  });
}

// A time is written only with a cue, "at" or "by" before it or "p.m." or "a m" after it. The
// spaced "a m" comes out as "a.m.".
TEST(EnglishNumbers, ClockTimesNeedACue) {
  expectRows({
      {"at three thirty", "at 3:30"},
      {"at eleven oh five", "at 11:05"},
      {"three thirty p.m.", "3:30 p.m."},
      {"seven a m", "7 a.m."},
      {"by ten fifteen", "by 10:15"},
      {"three thirty", "three thirty"},  // no cue: ambiguous, left as said
      {"at three", "at three"},
  });
}

// Ordinals take their suffix from the last word: twenty first gives 21st, twenty second 22nd,
// twenty third 23rd. A bare "hundredth" has no count before it and stays a word.
TEST(EnglishNumbers, OrdinalsFromTenthUpAreDigits) {
  expectRows({
      {"first", "first"},
      {"the second time", "the second time"},
      {"ninth", "ninth"},
      {"tenth", "10th"},
      {"twenty first", "21st"},
      {"twenty second", "22nd"},
      {"twenty third", "23rd"},
      {"eleventh", "11th"},
      {"one hundred and first", "101st"},
      {"hundredth", "hundredth"},
      {"one hundredth", "100th"},
  });
}

// Two numbers side by side stay words. A small number joined by "to", "and" or "or" to one of ten
// or more takes digits with it, so "nine or ten" gives 9 or 10. Two small ones ("one or two") stay
// words.
TEST(EnglishNumbers, AmbiguousNeighboursStayWordsAndSmallOnesJoinTheirCompany) {
  expectRows({
      {"five six", "five six"},
      {"one two three", "one two three"},
      {"ten twenty", "ten twenty"},
      {"twenty five thirty", "twenty five thirty"},
      {"five to thirty", "5 to 30"},
      {"between five and fifteen", "between 5 and 15"},
      {"nine or ten", "9 or 10"},
      {"one or two", "one or two"},
      {"five to", "five to"},
      {"", ""},
  });
}

// "ninety nine hundred billion" makes 9,900 billion, to which the rest adds. A scale that repeats
// a scale is not multiplied: "a thousand thousand" gives 1000 then the word "thousand". A decimal
// with a percent is written without commas.
TEST(EnglishNumbers, TheLargestNumbersAreWrittenExactlyAndScalesDoNotRepeat) {
  expectRows({
      {"ninety nine hundred ninety nine billion nine hundred ninety nine million nine hundred "
       "ninety nine thousand nine hundred ninety nine",
       "9,999,999,999,999"},
      {"nine hundred billion billion", "900 billion billion"},
      {"nine hundred trillion trillion", "900 trillion trillion"},
      {"a thousand thousand", "1000 thousand"},
      {"nine hundred ninety nine thousand billion dollars", "999,000 billion dollars"},
      {"five million billion percent", "5 million billion percent"},
      {"ninety nine billion point nine nine percent", "99000000000.99%"},
  });
}

// Whatever words come, what is written is a number that fits: no sign from an overflow.
TEST(EnglishNumbers, AnySequenceOfNumberWordsIsWrittenWithoutOverflow) {
  // Scales, connectors, "point", money, "oh", "at" and ordinals together, so random runs stack
  // scales and mix every kind of phrase.
  const std::vector<std::string> vocabulary = {
      "a",        "and",     "nine",    "ninety", "nineteen", "hundred",
      "thousand", "million", "billion", "point",  "percent",  "dollars",
      "cents",    "oh",      "at",      "ninth",  "millionth"};
  // A fixed seed of 11 makes the same 20000 sequences every run.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  // Up to 40 words, enough to pile many scales into one phrase.
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> words;
    for (int n = length(random); n > 0; --n) words.push_back(vocabulary[pick(random)]);
    for (const NumberPhrase& phrase : englishNumbers(words)) {
      ASSERT_EQ(phrase.written.find('-'), std::string::npos) << phrase.written;
      // Each phrase must lie inside the words, as written() relies on.
      ASSERT_LE(phrase.first + phrase.count, words.size());
    }
  }
}

}  // namespace
}  // namespace quillmor_speech
