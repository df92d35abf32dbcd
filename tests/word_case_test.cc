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
  for (const Row& row : rows) {
    const auto form = list.find(row.word);
    ASSERT_EQ(form.has_value(), row.written.has_value()) << row.word;
    if (!form) continue;
    EXPECT_EQ(form->written, *row.written) << row.word;
    EXPECT_EQ(form->alsoLowerCase, row.alsoLowerCase) << row.word;
  }
  EXPECT_TRUE(list.hasLowerCase("the"));
  EXPECT_FALSE(list.hasLowerCase("nasa"));
  EXPECT_EQ(list.size(), 5u);
}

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
    EXPECT_FALSE(list.find("london")) << what;
  }
  EXPECT_EQ(WordCase::load(write("good", "London\nlondoner\n")).size(), 1u);
}

std::string writtenWith(const TranscriptWriter& writer, bool isFinal) {
  std::string text;
  const std::vector<SpokenWord> words = {
      {"i", 0, 0.2, 0.5}, {"saw", 0.2, 0.4, 0.5}, {"london", 0.4, 0.8, 0.5}};
  for (const WrittenRun& run : writer.write(words, isFinal)) text += run.text;
  return text;
}

TEST(WordCase, TheWriterLoadsItsListAndDoesWithoutABadOne) {
  const TempDir dir;
  std::ofstream(dir.path() + "/list", std::ios::binary) << "London\nsaw\n";
  EXPECT_EQ(writtenWith(TranscriptWriter("en-US", dir.path() + "/list"), true), "I saw London.");
  EXPECT_EQ(writtenWith(TranscriptWriter("en-US", dir.path() + "/missing"), true), "I saw london.");
  // A partial written at once may come before the list is ready: with or without its names.
  const std::string partial = writtenWith(TranscriptWriter("en-US", dir.path() + "/list"), false);
  EXPECT_TRUE(partial == "I saw London" || partial == "I saw london") << partial;
  EXPECT_EQ(writtenWith(TranscriptWriter("de-DE", dir.path() + "/list"), true), "i saw london");
}

}  // namespace
}  // namespace quillmor_speech
