// The decoder's hypothesis as words, and the text runs of a result made of them.
//
// Thread safety: plain functions; hypothesisSegments reads the decoder, which must not be used
// by another thread at the same time.
#pragma once

#include <pocketsphinx.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/speech_engine.h"
#include "text/transcript.h"

namespace quillmor_speech {

// One segment of a hypothesis, with its frames (inclusive) on the decoder's stream timeline.
// A pause is a silence or filler token ("<sil>", "[NOISE]", "++GARBAGE++", "<s>", "</s>").
struct Word {
  std::string text;  // the spoken form; empty for a pause
  int startFrame = 0;
  int endFrame = 0;
  std::optional<double> posterior;
  bool isPause() const { return text.empty(); }
};

// The spoken form of a decoder token: nothing for silence and filler tokens, and the word
// without an alternate-pronunciation mark ("read(2)" → "read").
std::optional<std::string> spokenWord(const char* token);

// Every segment of the decoder's current best hypothesis, pauses included, with posteriors when
// asked for (only meaningful after the utterance has ended).
std::vector<Word> hypothesisSegments(ps_decoder_t* decoder, bool withPosteriors);

// The segments that are words, in order.
std::vector<Word> spokenWords(const std::vector<Word>& segments);

// The words joined by single spaces.
std::string joinedText(const std::vector<Word>& words);

// The words with two neighbours made one where the text shown last (`shown`, the last volatile
// result's words joined by spaces) had them as one word and the dictionary has that word
// (`isWord`): the second pass's "him" "self" becomes "himself" when the live pass showed
// "himself". The joined word spans both, with their posteriors' mean weighted by characters.
std::vector<Word> keptWhole(const std::vector<Word>& words, const std::string& shown,
                            const std::function<bool(const std::string&)>& isWord);

// True when the decoder's dictionary has the word.
bool dictionaryHas(ps_decoder_t* decoder, const std::string& word);

// The runs of a result made of the words, written as the writer's locale writes them
// (transcript.h), a final as a closed sentence: word runs carry the word's posterior when
// withConfidence, punctuation and joining runs never do. frameRate is the decoder's frames per
// second.
// isWord is the decoder's dictionary (dictionaryHas).
std::vector<TextRun> resultRuns(const std::vector<Word>& words, bool withConfidence,
                                double frameRate, bool isFinal, const TranscriptWriter& writer,
                                const std::function<bool(const std::string&)>& isWord);

}  // namespace quillmor_speech
