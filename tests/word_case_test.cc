// The word list of names and acronyms, and what a bad list gives.
#include "text/word_case.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "text/transcript.h"

namespace quillmor_speech {
namespace {

TEST(WordCase, CapitalisedWordsAreFoundWithWhetherTheListAlsoHasThemInLowerCase) {
  const WordCase list = WordCase::fromText("may\nMay\nNASA\r\nLondon\nMcDonald\nBab\nBAB\nthe\n");
  // One row for each lookup: the word asked for, the form the list gives back (none when the list
  // has no capitalised form of it) and whether the list also holds that word all in lower case.
  struct Row {
    std::string word;
    std::optional<std::string> written;
    bool alsoLowerCase;
  };
  const std::vector<Row> rows = {
      {"may", "May", true},
      {"nasa", "NASA", false},
      {"london", "London", false},
      {"London", "London", false},
      {"mcdonald", "McDonald", false},
      {"bab", "Bab", false},  // the first form listed
      {"the", std::nullopt, false},
      {"paris", std::nullopt, false},
      {"", std::nullopt, false},
  };
  // Lookup ignores the case of the word asked for, so "London" and "london" both give the listed
  // "London". The trailing "\r" after NASA is not part of the word.
  for (const Row& row : rows) {
    const auto form = list.find(row.word);
    ASSERT_EQ(form.has_value(), row.written.has_value()) << row.word;
    if (!form) continue;
    EXPECT_EQ(form->written, *row.written) << row.word;
    EXPECT_EQ(form->alsoLowerCase, row.alsoLowerCase) << row.word;
  }
  EXPECT_TRUE(list.hasLowerCase("the"));
  EXPECT_FALSE(list.hasLowerCase("nasa"));
  // Five distinct capitalised words (BAB folds into Bab). Lower-case entries such as "the" are
  // counted apart, by lowerCaseSize.
  EXPECT_EQ(list.size(), 5u);
}

TEST(WordCase, EachWordIsKeptOnceAndTheListHoldsItsBytesAndAnIndex) {
  std::string repeats;
  for (int i = 0; i < 100000; ++i) repeats += "A\nNASA\r\nNasa\nthe\n";
  struct Row {
    std::string what;
    std::string text;
    std::size_t capitalised;
    std::size_t lowerCase;
  };
  // Rows give the text, then the counts of distinct capitalised and lower-case words.
  // Case-insensitive duplicates like NASA, Nasa and naSA count once; blank lines count as no word;
  // a last line without a line end still counts.
  const std::vector<Row> rows = {
      {"a word listed twice", "London\nLondon\nthe\nthe\n", 1, 1},
      {"one word in three capitalisations", "NASA\nNasa\nnasa\nnaSA\n", 1, 1},
      {"the same words over and over", repeats, 2, 1},
      {"blank lines", "\n\r\n\nParis\n\n", 1, 0},
      {"no end of line", "Paris\nrome", 1, 1},
  };
  for (const Row& row : rows) {
    const WordCase list = WordCase::fromText(row.text);
    EXPECT_EQ(list.size(), row.capitalised) << row.what;
    EXPECT_EQ(list.lowerCaseSize(), row.lowerCase) << row.what;
    // The text itself (a short one held in 16 bytes) and 8 bytes a distinct word, whatever the
    // repeats.
    EXPECT_LE(list.heldBytes(), row.text.size() + 16 + 8 * (row.capitalised + row.lowerCase))
        << row.what;
  }
  // Over the 100000 repeats, "NASA" is met before "Nasa", and the only lower-case word is "the",
  // so nasa has no lower-case twin.
  const WordCase repeated = WordCase::fromText(repeats);
  ASSERT_TRUE(repeated.find("nasa"));
  EXPECT_EQ(repeated.find("nasa")->written, "NASA");  // the first form listed
  EXPECT_FALSE(repeated.find("nasa")->alsoLowerCase);
  EXPECT_EQ(repeated.find("a")->written, "A");
}

// Exactly kMaxWordListWords lines are accepted, while one more nonblank line throws the whole list
// away rather than cutting it short.
TEST(WordCase, AListOfMoreLinesThanTheCapIsNotUsed) {
  std::string atCap;
  for (std::size_t i = 0; i < kMaxWordListWords; ++i) atCap += i % 2 == 0 ? "A\n" : "a\n";
  const WordCase full = WordCase::fromText(atCap);
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(full.lowerCaseSize(), 1u);
  // Each line folds into the same single word, so the bytes held stay within the text plus 16.
  EXPECT_LE(full.heldBytes(), atCap.size() + 16);
  EXPECT_EQ(WordCase::fromText(atCap + "Paris\n").size(), 0u);
  EXPECT_EQ(WordCase::fromText(atCap + "\n\n").size(), 1u);  // blank lines are no words
}

// Missing, non-regular, empty, invalid or cut UTF-8 and oversized files all load as a list holding
// nothing, with no bytes kept.
TEST(WordCase, ABadListIsAnEmptyOne) {
  const TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    return dir.path() + "/" + name;
  };
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"missing", dir.path() + "/no-such-list"},
      {"a directory", dir.path()},
      {"a device", "/dev/zero"},
      {"empty", write("empty", "")},
      {"not UTF-8", write("latin1", "London\nM\xfcnchen\n")},
      {"an overlong encoding", write("overlong", "London\n\xc0\xaf\n")},
      {"cut UTF-8", write("cut", "London\n\xe4\xb8")},
      {"huge", write("huge", std::string(kMaxWordListBytes, 'a') + "\nLondon\n")},
  };
  for (const auto& [what, path] : rows) {
    const WordCase list = WordCase::load(path);
    EXPECT_EQ(list.size(), 0u) << what;
    EXPECT_EQ(list.heldBytes(), 0u) << what;
    EXPECT_FALSE(list.find("london")) << what;
  }
  // "londoner" is a lower-case word, so only London counts toward size.
  EXPECT_EQ(WordCase::load(write("good", "London\nlondoner\n")).size(), 1u);
}

// Writes "i saw london" and joins the text of every run the writer returns, so the tests compare
// one whole string.
std::string writtenWith(const TranscriptWriter& writer, bool isFinal) {
  std::string text;
  const std::vector<SpokenWord> words = {
      {"i", 0, 0.2, 0.5}, {"saw", 0.2, 0.4, 0.5}, {"london", 0.4, 0.8, 0.5}};
  for (const WrittenRun& run : writer.write(words, isFinal)) text += run.text;
  return text;
}

// With en-US, a final gets a capital "I" and a full stop. The list capitalises London but leaves
// "saw", which it lists in lower case, as it is. A missing list only loses the capitalised names.
TEST(WordCase, TheWriterLoadsItsListAndDoesWithoutABadOne) {
  const TempDir dir;
  std::ofstream(dir.path() + "/list", std::ios::binary) << "London\nsaw\n";
  EXPECT_EQ(writtenWith(TranscriptWriter("en-US", dir.path() + "/list"), true), "I saw London.");
  EXPECT_EQ(writtenWith(TranscriptWriter("en-US", dir.path() + "/missing"), true), "I saw london.");
  // A partial written at once may come before the list is ready: with or without its names.
  const std::string partial = writtenWith(TranscriptWriter("en-US", dir.path() + "/list"), false);
  EXPECT_TRUE(partial == "I saw London" || partial == "I saw london") << partial;
  // Under de-DE the same words and list come back unchanged: no capitals and no full stop.
  EXPECT_EQ(writtenWith(TranscriptWriter("de-DE", dir.path() + "/list"), true), "i saw london");
}

}  // namespace
}  // namespace quillmor_speech
