// English transcripts as English is written: case, names, titles, numbers, questions and
// punctuation, row by row.
#include "text/english_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "text/transcript.h"

namespace quillmor_speech {
namespace {

// A word list in the form of wamerican's: names and acronyms with their capitals, some words
// both ways.
const WordCase& testList() {
  static const WordCase list = WordCase::fromText(
      "IN\nJohn\njohn\nJohn's\nLondon\nMonday\nMay\nmay\nNASA\nMcDonald\nBill\nbill\nGutenberg\n"
      "a\nand\nhad\nhe\nthen\nleisure\nsaid\nsaw\nin\nwent\nto\non\nthe\nwill\nis\nit\nlong\n"
      "street\nyou\nfor\nwoman\nmarried\nmore\namiable\nwas\nnot\nman\nyoung\ncame\nwe\nleft\n");
  return list;
}

// The transcript of "word word ..." as written; a word spoken as "word|0.4" is followed by a
// pause of 0.4 s.
std::string transcriptOf(const std::string& spoken, bool isFinal, const WordCase& list,
                         SentenceEdges edges = {}) {
  std::vector<SpokenWord> words;
  std::istringstream in(spoken);
  double at = 0;
  for (std::string token; in >> token;) {
    double pause = 0;
    if (const auto bar = token.find('|'); bar != std::string::npos) {
      pause = std::stod(token.substr(bar + 1));
      token.erase(bar);
    }
    words.push_back(SpokenWord{token, at, at + 0.3, std::nullopt});
    at += 0.3 + pause;
  }
  WritingAids aids;
  aids.names = &list;
  std::string text;
  for (const WrittenRun& run : writeTranscript(words, "en-US", isFinal, aids, edges)) {
    text += run.text;
  }
  return text;
}

struct Row {
  std::string spoken;
  std::string final;
};

void expectFinals(const std::vector<Row>& rows, const WordCase& list = testList()) {
  for (const Row& row : rows)
    EXPECT_EQ(transcriptOf(row.spoken, true, list), row.final) << row.spoken;
}

TEST(EnglishText, SentenceCaseNamesAndAcronymsFromTheWordList) {
  expectFinals({
      {"he went to london on monday", "He went to London on Monday."},
      {"nasa said it", "NASA said it."},
      {"mcdonald saw gutenberg", "McDonald saw Gutenberg."},
      {"i said it", "I said it."},
      // Words the list has both ways are names only in a name's company.
      {"he may go in may", "He may go in may."},
      {"john said", "John said."},  // the sentence's own capital
      {"then john said", "Then john said."},
      {"then john mcdonald said", "Then John McDonald said."},
      {"he saw john's bill", "He saw John's bill."},
      {"he went in london", "He went in London."},  // "IN" is the list's, but no name's form
  });
}

TEST(EnglishText, TitlesAreAbbreviatedAndTheirNamesCapitalised) {
  expectFinals({
      {"and mr john dashwood had then leisure", "And Mr. John Dashwood had then leisure."},
      {"mrs dashwood said", "Mrs. Dashwood said."},
      {"dr smith came", "Dr. Smith came."},
      {"he went to st", "He went to St."},  // no second period after an abbreviation
      {"mister john said", "Mr. John said."},
      {"mister is a word", "Mister is a word."},  // no name after it: as said
      {"ms jones", "Ms. Jones."},
  });
}

TEST(EnglishText, AWordListThatIsMissingOrEmptyLeavesWordsLowerCase) {
  const WordCase none;
  expectFinals({{"he went to london on monday", "He went to london on monday."},
                {"mr john dashwood said", "Mr. john dashwood said."},
                {"i said ten", "I said 10."}},
               none);
}

TEST(EnglishText, NumbersAreWrittenWithinTheSentence) {
  expectFinals({
      {"in nineteen eighty four the price was twenty five dollars", "In 1984 the price was $25."},
      {"from twenty five to thirty", "From 25 to 30."},
      {"five six", "Five six."},
      {"it is fifty percent", "It is 50%."},
      {"first of all", "First of all."},
  });
}

TEST(EnglishText, ANumberThatBeginsASentenceIsSpelledOut) {
  expectFinals({
      {"ten of clubs", "Ten of clubs."},
      {"twenty five people came", "Twenty-five people came."},
      {"twenty first century", "Twenty-first century."},
      {"nineteen eighty four was long", "Nineteen eighty-four was long."},
      {"forty thousand came", "Forty thousand came."},
      {"one hundred and five", "One hundred and five."},
      {"ten then ten", "Ten then 10."},
      {"twenty five to thirty", "Twenty-five to thirty."},
      // Money, percentages, decimals and times keep the symbols a reader expects.
      {"five dollars is a lot", "$5 is a lot."},
      {"fifty percent", "50%."},
      {"three point five", "3.5."},
  });
}

TEST(EnglishText, QuestionsByTheirFirstWords) {
  expectFinals({
      {"is it long", "Is it long?"},
      {"do you want it", "Do you want it?"},
      {"where is the street", "Where is the street?"},
      {"what about you", "What about you?"},
      {"how many are there", "How many are there?"},
      {"what's that", "What's that?"},
      {"why not", "Why not?"},
      {"when we came he left", "When we came he left."},
      {"had he married a more amiable woman", "Had he married a more amiable woman."},
      {"what a day", "What a day."},
      {"is", "Is."},
      // "is a" and "which is" open the rest of a sentence more often than a question.
      {"is a fair one", "Is a fair one."},
      {"is the street long", "Is the street long?"},
      {"which is the way", "Which is the way."},
      {"which way is it", "Which way is it?"},
  });
  EXPECT_TRUE(isEnglishQuestion({"can", "we", "go"}));
  EXPECT_FALSE(isEnglishQuestion({}));
}

TEST(EnglishText, PausesBetweenWordsBecomeCommasWhereAClauseCanEnd) {
  expectFinals({
      {"had he married a more amiable woman|0.4 he was",
       "Had he married a more amiable woman, he was."},
      {"woman|0.2 he", "Woman he."},  // shorter than a clause pause
      {"the|0.6 man", "The man."},    // a clause does not end after "the"
      {"mr|0.6 john", "Mr. John."},   // nor after a title
      {"he said|0.5 we|0.5 left", "He said, we, left."},
      {"it was twenty|0.5 five", "It was 20, five."},  // a pause splits a number
  });
}

// A final cut where its sentence goes on is left open, and the words after it go on with that
// sentence: no capital, no number spelled out as a sentence's first word.
TEST(EnglishText, AFinalCutMidSentenceIsLeftOpenAndTheNextGoesOnWithItsSentence) {
  struct Case {
    std::string spoken;
    bool isFinal;
    SentenceEdges edges;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"he went to the", true, {.begins = true, .ends = false}, "He went to the"},
      {"is it the", true, {.begins = true, .ends = false}, "Is it the"},
      {"street in london", true, {.begins = false, .ends = true}, "street in London."},
      {"ten of clubs", true, {.begins = false, .ends = true}, "10 of clubs."},
      {"is it long", true, {.begins = false, .ends = true}, "is it long?"},
      {"i left|0.5 then", true, {.begins = false, .ends = false}, "I left, then"},
      {"went on", false, {.begins = false, .ends = false}, "went on"},
      {"went on", false, {.begins = true, .ends = true}, "Went on"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcriptOf(c.spoken, c.isFinal, testList(), c.edges), c.written) << c.spoken;
  }
}

TEST(EnglishText, ASentenceMayEndAnywhereButAfterAnArticleAConjunctionOrAPossessive) {
  struct Case {
    std::string word;
    std::string locale;
    bool mayEnd;
  };
  const std::vector<Case> cases = {
      {"the", "en-US", false}, {"The", "en-GB", false},   {"of", "en-US", false},
      {"and", "en-US", false}, {"their", "en-US", false}, {"mister", "en-US", false},
      {"from", "en-US", true}, {"her", "en-US", true},    {"is", "en-US", true},
      {"this", "en-US", true}, {"clubs", "en-US", true},  {"和", "zh-CN", false},
      {"把", "zh-TW", false},  {"的", "zh-CN", true},     {"了", "zh-CN", true},
      {"le", "fr-FR", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentenceMayEndAfter(c.word, c.locale), c.mayEnd) << c.word << " " << c.locale;
  }
}

TEST(EnglishText, PartialsLeaveOutTheClosingMark) {
  EXPECT_EQ(transcriptOf("is it long", false, testList()), "Is it long");
  EXPECT_EQ(transcriptOf("he went to london|0.5 on monday", false, testList()),
            "He went to London, on Monday");
  EXPECT_EQ(transcriptOf("", true, testList()), "");
}

}  // namespace
}  // namespace quillmor_speech
