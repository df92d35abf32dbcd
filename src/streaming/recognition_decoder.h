// What continuous recognition needs of a recognizer, whatever the engine: a live pass fed the
// stream piece by piece, and a second pass that decodes one utterance's audio as a whole.
//
// Abstract so that the driver (recognition.h) is written against these alone: each engine's room
// implements them over its library, and the tests script them, so that every turn of a session
// can be produced without a model.
//
// Audio is mono 16-bit at the decoder's rate; frames are the decoder's, on the timeline of the
// stream (the first sample fed is frame 0).
//
// Failures: every call may throw SpeechError with a readable description when the decoder
// fails; the decoder must not be used after that.
//
// Thread safety: none; a recognition's decoders are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "streaming/hypothesis_words.h"

namespace quillmor_speech {

// The live pass: the stream fed as it comes, with the decoder's own voice-activity detection.
// It alone starts and ends the decoder's utterances of the stream; an utterance is in progress
// from its construction on.
class LiveDecoder {
 public:
  virtual ~LiveDecoder() = default;

  // Feeds one piece; true when the decoder hears speech after it.
  virtual bool feed(std::span<const std::int16_t> piece) = 0;

  // The hypothesis of the utterance so far, every segment (pauses included), with posteriors
  // when asked for (only meaningful once the utterance has ended).
  virtual std::vector<Word> hypothesis(bool withPosteriors) const = 0;

  virtual void endUtterance() = 0;
  virtual void startUtterance() = 0;

  // Whether the decoder's dictionary has the word.
  virtual bool hasWord(const std::string& word) const = 0;
};

// The second pass: an utterance's audio decoded again as one whole, between two utterances of
// the live pass (none is in progress while it runs).
class UtteranceDecoder {
 public:
  virtual ~UtteranceDecoder() = default;

  // Decodes the samples (the first one at sample firstSample of the stream): every segment of
  // its hypothesis, with posteriors, its frames on the stream's timeline. ended: the utterance
  // has ended there; otherwise it is an early pass, at a pause after which it may go on.
  virtual std::vector<Word> decode(std::span<const std::int16_t> samples, std::size_t firstSample,
                                   bool ended) = 0;

  // The last early pass turned out to end its utterance (nothing was heard after its pause):
  // what a pass that ended there would have carried to the next utterance, it carries now.
  virtual void earlyPassEnded() = 0;

  // Whether the model's finals may come from early passes; false when they must be decoded
  // over each utterance's audio as it ended.
  virtual bool wantsEarlyPasses() const = 0;
};

}  // namespace quillmor_speech
