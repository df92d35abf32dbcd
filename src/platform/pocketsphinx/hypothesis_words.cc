/*
 * Turns the decoder's best hypothesis into Word segments, and those into a result's text runs.
 * hypothesisSegments walks the segment iterator and maps each token through spokenWord, so
 * silences and fillers become empty pauses; spokenWords drops those pauses. keptWhole rejoins
 * neighbouring words that the last shown text had as one, and resultRuns turns frames into seconds
 * and hands the words to the transcript writer.
 */
#include "platform/pocketsphinx/hypothesis_words.h"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

std::optional<std::string> spokenWord(const char* token) {
  if (token == nullptr) return std::nullopt;
  std::string word(token);
  // Tokens starting with '<', '[' or "++" are silence or filler markers, and an empty token gives
  // no word either.
  if (word.empty() || word.front() == '<' || word.front() == '[' || word.rfind("++", 0) == 0) {
    return std::nullopt;
  }
  // An alternate-pronunciation mark is kept unless it is a non-empty run of digits in parentheses
  // after at least one character: "read(2)" has open 4 and size 7, so 6 < 7 and "2" is all digits,
  // leaving "read"; "(2)" and "x()" stay as they are.
  if (word.back() == ')') {
    const std::size_t open = word.rfind('(');
    if (open != std::string::npos && open > 0 && open + 2 < word.size() &&
        std::all_of(word.begin() + static_cast<std::ptrdiff_t>(open) + 1, word.end() - 1,
                    [](char c) { return c >= '0' && c <= '9'; })) {
      word.erase(open);
    }
  }
  return word;
}

std::vector<Word> hypothesisSegments(ps_decoder_t* decoder, bool withPosteriors) {
  std::vector<Word> segments;
  logmath_t* logmath = ps_get_logmath(decoder);
  // release hands the current iterator to ps_seg_next, and the handle takes whatever comes back; a
  // null return ends the loop.
  for (SegmentIteratorHandle segment(ps_seg_iter(decoder)); segment;
       segment.reset(ps_seg_next(segment.release()))) {
    Word word{spokenWord(ps_seg_word(segment.get())).value_or(""), 0, 0, std::nullopt};
    ps_seg_frames(segment.get(), &word.startFrame, &word.endFrame);
    if (withPosteriors && !word.isPause()) {
      const double posterior =
          logmath_exp(logmath, ps_seg_prob(segment.get(), nullptr, nullptr, nullptr));
      // ps_seg_prob gives a log posterior in the decoder's logmath base; a non-finite result
      // leaves the posterior unset, and any other is clamped to [0, 1].
      if (std::isfinite(posterior)) word.posterior = std::clamp(posterior, 0.0, 1.0);
    }
    segments.push_back(std::move(word));
  }
  return segments;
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
  for (std::string word; in >> word;) shownWords.insert(word);
  std::vector<Word> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size()) {
      const Word& first = words[i];
      const Word& second = words[i + 1];
      std::string joined = first.text + second.text;
      // The pair is joined only when the shown text did not also have the first word on its own,
      // and the dictionary knows the joined word.
      if (shownWords.count(joined) != 0 && shownWords.count(first.text) == 0 && isWord(joined)) {
        Word whole{std::move(joined), first.startFrame, second.endFrame, std::nullopt};
        if (first.posterior && second.posterior) {
          // For example, "him" at 0.6 and "self" at 0.9 give (0.6·3 + 0.9·4) / 7 ≈ 0.77 for
          // "himself".
          whole.posterior = (*first.posterior * static_cast<double>(first.text.size()) +
                             *second.posterior * static_cast<double>(second.text.size())) /
                            static_cast<double>(whole.text.size());
        }
        kept.push_back(std::move(whole));
        // The second word is consumed by the joined one.
        ++i;
        continue;
      }
    }
    kept.push_back(words[i]);
  }
  return kept;
}

bool dictionaryHas(ps_decoder_t* decoder, const std::string& word) {
  char* pronunciation = ps_lookup_word(decoder, word.c_str());
  if (pronunciation == nullptr) return false;
  // ps_lookup_word returns an allocated pronunciation, which must be freed with ckd_free.
  ckd_free(pronunciation);
  return true;
}

std::vector<TextRun> resultRuns(const std::vector<Word>& words, bool withConfidence,
                                double frameRate, bool isFinal, const TranscriptWriter& writer,
                                const std::function<bool(const std::string&)>& isWord) {
  std::vector<SpokenWord> spoken;
  for (const Word& word : words) {
    // endFrame is inclusive, so the end time is one frame past it: frames 10 to 24 at 100 frames
    // per second span 0.10 s to 0.25 s.
    spoken.push_back(SpokenWord{word.text, word.startFrame / frameRate,
                                (word.endFrame + 1) / frameRate,
                                withConfidence ? word.posterior : std::nullopt});
  }
  std::vector<TextRun> runs;
  for (WrittenRun& run : writer.write(spoken, isFinal, &isWord)) {
    runs.push_back(TextRun{std::move(run.text), run.confidence});
  }
  return runs;
}

}  // namespace quillmor_speech
