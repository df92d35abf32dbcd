/*
 * Combines a run of transcript words into one written word and measures the silence before a word;
 * both read a vector of WrittenWord by index.
 */
#include "text/written_word.h"

#include <algorithm>

namespace quillmor_speech {

// Needs count of at least 1 and first + count no greater than words.size(); the last word is read
// unchecked.
WrittenWord mergedWords(const std::vector<WrittenWord>& words, std::size_t first, std::size_t count,
                        std::string text) {
  WrittenWord merged;
  merged.text = std::move(text);
  merged.start = words[first].start;
  merged.end = words[first + count - 1].end;
  double sum = 0;
  std::size_t weighted = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    merged.weight += words[i].weight;
    if (words[i].confidence) {
      sum += *words[i].confidence * static_cast<double>(words[i].weight);
      weighted += words[i].weight;
    }
  }
  // The weight sums every word, but the confidence only those that have one: weights 3 and 2 with
  // 0.5 and 0.8 give (1.5 + 1.6) / 5 = 0.62.
  if (weighted > 0) merged.confidence = sum / static_cast<double>(weighted);
  merged.after = words[first + count - 1].after;
  return merged;
}

double pauseBefore(const std::vector<WrittenWord>& words, std::size_t i) {
  if (i == 0 || i >= words.size()) return 0;
  // Overlapping words give 0 rather than a negative pause.
  return std::max(0.0, words[i].start - words[i - 1].end);
}

}  // namespace quillmor_speech
