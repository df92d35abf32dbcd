/*
 * Carries a hypothesis's segments from the pause test through to the runs a result shows: pauses
 * are dropped, split pairs that the last shown text had whole are merged back, and frames become
 * seconds before the transcript writer formats the words. The functions share no state; each works
 * on the vectors it is given.
 */
#include "streaming/hypothesis_words.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

namespace quillmor_speech {

bool endsInPause(const std::vector<Word>& segments) {
  if (segments.empty() || !segments.back().isPause()) return false;
  // Frames are inclusive, so a pause over frames 40 to 49 is 10 frames long and counts.
  return segments.back().endFrame - segments.back().startFrame + 1 >= kPauseFrames;
}

std::vector<Word> spokenWords(const std::vector<Word>& segments) {
  std::vector<Word> words;
  std::copy_if(segments.begin(), segments.end(), std::back_inserter(words),
               [](const Word& word) { return !word.isPause(); });
  return words;
}

std::string joinedText(const std::vector<Word>& words) {
  std::string text;
  for (const Word& word : words) {
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  return text;
}

std::vector<Word> keptWhole(const std::vector<Word>& words, const std::string& shown,
                            const std::function<bool(const std::string&)>& isWord) {
  std::unordered_set<std::string> shownWords;
  std::istringstream in(shown);
  // Only which words were shown matters here, not their order or how often.
  for (std::string word; in >> word;) shownWords.insert(word);
  std::vector<Word> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size()) {
      const Word& first = words[i];
      const Word& second = words[i + 1];
      std::string joined = first.text + second.text;
      // The first half must not itself have been shown, so "a" "part" stays apart when the shown
      // text had "a" as well as "apart".
      if (shownWords.count(joined) != 0 && shownWords.count(first.text) == 0 && isWord(joined)) {
        Word whole{std::move(joined), first.startFrame, second.endFrame, std::nullopt};
        if (first.posterior && second.posterior) {
          // "him" at 0.9 and "self" at 0.6 give (0.9·3 + 0.6·4) / 7 ≈ 0.73; if either lacks a
          // posterior, the joined word has none.
          whole.posterior = (*first.posterior * static_cast<double>(first.text.size()) +
                             *second.posterior * static_cast<double>(second.text.size())) /
                            static_cast<double>(whole.text.size());
        }
        kept.push_back(std::move(whole));
        // Skips the second word, so each word joins at most one neighbour.
        ++i;
        continue;
      }
    }
    kept.push_back(words[i]);
  }
  return kept;
}

std::vector<TextRun> resultRuns(const std::vector<Word>& words, bool withConfidence,
                                double frameRate, bool isFinal, const TranscriptWriter& writer,
                                const std::function<bool(const std::string&)>& isWord,
                                SentenceEdges edges) {
  std::vector<SpokenWord> spoken;
  for (const Word& word : words) {
    // Frames 100 to 149 at 100 per second run from 1.0 s to 1.5 s, since the end frame is
    // inclusive.
    spoken.push_back(SpokenWord{word.text, word.startFrame / frameRate,
                                (word.endFrame + 1) / frameRate,
                                withConfidence ? word.posterior : std::nullopt});
  }
  std::vector<TextRun> runs;
  for (WrittenRun& run : writer.write(spoken, isFinal, &isWord, edges)) {
    runs.push_back(TextRun{std::move(run.text), run.confidence});
  }
  return runs;
}

}  // namespace quillmor_speech
