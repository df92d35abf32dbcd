// A recognizer's hypothesis as words with their frames, and the text runs of a result made of
// them. Whatever the engine: its room turns its own hypothesis into these (recognition_decoder.h).
//
// Thread safety: plain functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/speech_engine.h"
#include "text/transcript.h"

namespace quillmor_speech {

// One segment of a hypothesis, with its frames (inclusive) on the decoder's stream timeline.
// A pause is a silence or filler token of the engine's.
struct Word {
  std::string text;  // the spoken form; empty for a pause
  int startFrame = 0;
  int endFrame = 0;
  std::optional<double> posterior;
  bool isPause() const { return text.empty(); }

  bool operator==(const Word&) const = default;
};

// The shortest pause, in frames, at the end of a hypothesis that counts as one (0.1 s at the
// usual 100 frames a second).
inline constexpr int kPauseFrames = 10;

// Whether the segments end in a pause of at least kPauseFrames.
bool endsInPause(const std::vector<Word>& segments);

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

// The runs of a result made of the words, written as the writer's locale writes them
// (transcript.h), a final as a sentence closed where `edges` says it ends: word runs carry the
// word's posterior when withConfidence, punctuation and joining runs never do. frameRate is the
// decoder's frames per second; isWord is the decoder's dictionary.
std::vector<TextRun> resultRuns(const std::vector<Word>& words, bool withConfidence,
                                double frameRate, bool isFinal, const TranscriptWriter& writer,
                                const std::function<bool(const std::string&)>& isWord,
                                SentenceEdges edges = {});

}  // namespace quillmor_speech
