// Compound words kept whole in a final where the live pass showed them whole.
#include "streaming/hypothesis_words.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace quillmor_speech {
namespace {

TEST(HypothesisWords, NeighboursAreJoinedWhereTheShownTextAndTheDictionaryHaveTheWhole) {
  const std::set<std::string> dictionary = {"himself", "woodcutters", "format", "letterpress"};
  const auto isWord = [&](const std::string& word) { return dictionary.count(word) != 0; };
  struct Row {
    std::string final;
    std::string shown;
    std::string kept;
  };
  const std::vector<Row> rows = {
      {"made amiable him self", "made amiable himself", "made amiable himself"},
      {"the wood cutters came", "the woodcutters", "the woodcutters came"},
      {"him self", "", "him self"},             // nothing shown
      {"him self", "him himself", "him self"},  // the part was shown on its own too
      {"for ms", "forms", "for ms"},            // not in the dictionary
      {"form at letter press", "format letterpress", "format letterpress"},
      {"him", "himself", "him"},
      {"", "himself", ""},
  };
  for (const Row& row : rows) {
    std::vector<Word> words;
    std::istringstream in(row.final);
    int frame = 0;
    for (std::string word; in >> word; frame += 10) {
      words.push_back(Word{word, frame, frame + 9, 0.5 + frame / 100.0});
    }
    const std::vector<Word> kept = keptWhole(words, row.shown, isWord);
    EXPECT_EQ(joinedText(kept), row.kept) << row.final << " | " << row.shown;
    if (!kept.empty()) {
      EXPECT_EQ(kept.front().startFrame, 0);
      EXPECT_EQ(kept.back().endFrame, frame - 1);
    }
  }
  // The joined word's posterior is its parts' mean weighted by their characters.
  const std::vector<Word> kept =
      keptWhole({{"him", 0, 9, 0.2}, {"self", 10, 19, 0.9}}, "himself", isWord);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].posterior);
  EXPECT_DOUBLE_EQ(*kept[0].posterior, (0.2 * 3 + 0.9 * 4) / 7);
}

}  // namespace
}  // namespace quillmor_speech
