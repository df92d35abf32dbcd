/*
 * Reads the pocketsphinx decoder's best hypothesis as Word segments and checks words against its
 * dictionary. spokenWord strips each token to its spoken form, and hypothesisSegments uses it
 * while walking the segment iterator, adding frame ranges and, on request, posteriors.
 */
#include "platform/pocketsphinx/decoder_hypothesis.h"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cmath>

#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

std::optional<std::string> spokenWord(const char* token) {
  if (token == nullptr) return std::nullopt;
  std::string word(token);
  // rfind at position 0 is a prefix test.
  if (word.empty() || word.front() == '<' || word.front() == '[' || word.rfind("++", 0) == 0) {
    return std::nullopt;
  }
  if (word.back() == ')') {
    const std::size_t open = word.rfind('(');
    // For "read(2)", open is 4 and 6 < 7, and "2" is all digits, giving "read". "(2)" and "read()"
    // are kept as they are.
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
  for (SegmentIteratorHandle segment(ps_seg_iter(decoder)); segment;
       segment.reset(ps_seg_next(segment.release()))) {
    // A filler token keeps an empty text, so the segment and its frames stay in the sequence.
    Word word{spokenWord(ps_seg_word(segment.get())).value_or(""), 0, 0, std::nullopt};
    ps_seg_frames(segment.get(), &word.startFrame, &word.endFrame);
    if (withPosteriors && !word.isPause()) {
      // ps_seg_prob gives a log posterior in the decoder's logmath base. The clamp keeps rounding
      // inside 0 to 1; a non-finite result leaves the posterior unset.
      const double posterior =
          logmath_exp(logmath, ps_seg_prob(segment.get(), nullptr, nullptr, nullptr));
      if (std::isfinite(posterior)) word.posterior = std::clamp(posterior, 0.0, 1.0);
    }
    segments.push_back(std::move(word));
  }
  return segments;
}

bool dictionaryHas(ps_decoder_t* decoder, const std::string& word) {
  char* pronunciation = ps_lookup_word(decoder, word.c_str());
  if (pronunciation == nullptr) return false;
  // The pronunciation is a copy the caller frees.
  ckd_free(pronunciation);
  return true;
}

}  // namespace quillmor_speech
