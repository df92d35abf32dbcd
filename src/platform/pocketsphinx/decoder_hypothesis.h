// The decoder's hypothesis as words (hypothesis_words.h), and its dictionary.
//
// Thread safety: plain functions that read the decoder, which must not be used by another
// thread at the same time.
#pragma once

#include <pocketsphinx.h>

#include <optional>
#include <string>
#include <vector>

#include "streaming/hypothesis_words.h"

namespace quillmor_speech {

// The spoken form of a decoder token: nothing for silence and filler tokens ("<sil>",
// "[NOISE]", "++GARBAGE++", "<s>", "</s>"), and the word without an alternate-pronunciation mark
// ("read(2)" → "read").
std::optional<std::string> spokenWord(const char* token);

// Every segment of the decoder's current best hypothesis, pauses included, with posteriors when
// asked for (only meaningful after the utterance has ended).
std::vector<Word> hypothesisSegments(ps_decoder_t* decoder, bool withPosteriors);

// True when the decoder's dictionary has the word.
bool dictionaryHas(ps_decoder_t* decoder, const std::string& word);

}  // namespace quillmor_speech
