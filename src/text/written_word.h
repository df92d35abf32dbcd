// The words of a transcript while the rules of a language rewrite them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillmor_speech {

// The shortest pause between two words that is written as a comma. Measured on the LibriVox
// readings of the recognizer's Debian test data (each clip and the bundled sample), whose novel's
// printed punctuation is known: where the print has no punctuation, the pauses between the words of
// a final reach 0.09 s (0.16 s in the recognizer's own live tool's segmentation of the same audio);
// the one printed comma inside a clip has no pause at all. So a comma needs a pause well above 0.16
// s, and below the half second of silence that ends an utterance, or it would never fire.
inline constexpr double kClausePauseSeconds = 0.25;

struct WrittenWord {
  std::string text;  // as written so far
  double start = 0;  // seconds
  double end = 0;
  std::optional<double> confidence;
  std::size_t weight = 0;  // characters of the spoken words it stands for (confidence weight)
  std::string after;       // punctuation written after it, which carries no confidence
  bool number = false;     // written as digits
};

// The words [first, first + count) written as one: `text`, from the first one's start to the
// last one's end, with the mean of their confidences weighted by their characters (nothing when
// none has one).
WrittenWord mergedWords(const std::vector<WrittenWord>& words, std::size_t first, std::size_t count,
                        std::string text);

// The pause before words[i] (0 for the first word, never below 0).
double pauseBefore(const std::vector<WrittenWord>& words, std::size_t i);

}  // namespace quillmor_speech
