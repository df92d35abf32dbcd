// Continuous recognition: audio in, results out. The driver of the streaming rules over a
// recognizer's two passes (recognition_decoder.h): it cuts the audio into pieces of 50 ms however
// the host buffers it (piece_cutter.h), raises quiet audio to a normal level
// (level_normalizer.h), feeds each piece to the live pass, and carries out what the endpointer
// decides after it (endpointer.h: partials, early passes, the end of each utterance).
//
// Each utterance that has words ends in one final result, from the second pass over the
// utterance's audio as it came, before the level normalizer (utterance_audio.h): the
// normalizer's gain rises during the first words of quiet speech, and a gain that changes within
// an utterance is what the utterance's own cepstral mean cannot take out, where a constant one
// it takes out exactly. An utterance that is mostly held tones (music, held_tones.h) gets no
// final: the words a model hears in music are invented. An early pass's words are shown at once
// as a partial; when the utterance goes on, they stay shown before the new live pass's words
// until its final. A second pass that wants no early passes has its finals decoded over each
// utterance's audio as the utterance ended. Ranges are on the timeline of the audio fed (the
// first sample is 0 s) and cover the result's words.
//
// A final closes its sentence, unless its utterance was cut where the sentence goes on: by the
// length cap, or at a pause after a word no sentence ends on ("the", "and": the endpointer then
// waits longer before it ends the utterance). Then it has no closing mark, and the next words
// go on with its sentence: no capital of a sentence's start. The end of the input closes it.
//
// The audio is at the decoder's own rate (its model's); every span is a time (RecognitionSpans),
// so a model of 8 kHz is fed, cut and decoded as one of 16 kHz is.
//
// Failures: feed and finish pass on the decoders' SpeechError; the recognition must not be used
// after that.
//
// Thread safety: none; a recognition is used by one thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/speech/speech_engine.h"
#include "streaming/endpointer.h"
#include "streaming/falling_behind.h"
#include "streaming/hypothesis_words.h"
#include "streaming/level_normalizer.h"
#include "streaming/piece_cutter.h"
#include "streaming/recognition_decoder.h"
#include "streaming/utterance_audio.h"
#include "text/transcript.h"

namespace quillmor_speech {

class Recognition {
 public:
  // The live pass has started the decoder's stream; both passes and the results outlive the
  // recognition. sampleRate is the rate of the model (and of the audio fed), frameRate its
  // frames per second. The locale decides how the words of a result are written (transcript.h).
  Recognition(LiveDecoder& live, UtteranceDecoder& secondPass, double sampleRate, double frameRate,
              ReportingOptions reporting, AttributeOptions attributes, std::string locale,
              ResultSequence& results);

  // Recognises the samples (mono, at the decoder's rate), delivering results as utterances
  // progress and end.
  void feed(std::span<const std::int16_t> samples);

  // The end of the input: recognises what is kept back and ends the last utterance.
  void finish();

  // What to leave out from the next piece on while the recognition is behind a live host
  // (falling_behind.h): with optionalWork, no partials and no early passes; with secondPass,
  // also finals from the live pass.
  void shed(Shedding shedding) { endpointer_.shed(shedding); }

 private:
  // What the driver keeps of the utterance in progress; reset by assignment when it ends.
  struct Utterance {
    // The second pass's words from the last early pass, at a pause. Speech coming back does not
    // clear them: the endpointer confirms only an early pass that no speech followed, so they
    // lie unused until a later early pass replaces them or the utterance ends.
    std::optional<std::vector<Word>> early;
    // The words shown before the live pass's in each partial: an early pass's, once the
    // utterance went on after it.
    std::vector<Word> earlier;
    std::string lastPartialText;
  };

  void feedPiece(std::span<std::int16_t> piece);
  // The second pass's words for the utterance so far (none when it is taken for music); ended:
  // the utterance has ended there (not an early pass).
  std::vector<Word> finalWords(bool ended);
  // The words, or none when the utterance's audio is mostly held tones (music).
  std::vector<Word> unlessMusic(std::vector<Word> words) const;
  void endUtterance(bool cut, bool startNext);
  // Ends the live pass at a pause and runs the second pass ahead of the end of speech.
  void passEarly();
  // Delivers the utterance's final (when it has words) and forgets the utterance; with cut,
  // the next utterance's audio begins after the last piece; inputEnded: nothing follows it.
  void deliverFinal(const std::vector<Word>& words, bool cut, bool inputEnded);
  void deliverPartial(const std::vector<Word>& segments);
  SpeechTranscriptionResult makeResult(const std::vector<Word>& words, bool isFinal,
                                       SentenceEdges edges) const;

  LiveDecoder& live_;
  UtteranceDecoder& secondPass_;
  double sampleRate_;
  double frameRate_;
  ReportingOptions reporting_;
  AttributeOptions attributes_;
  ResultSequence& results_;
  TranscriptWriter writer_;
  Endpointer endpointer_;
  PieceCutter cutter_;
  LevelNormalizer normalizer_;
  UtteranceAudio audio_;
  std::function<bool(const std::string&)> isWord_;  // the live decoder's dictionary
  std::size_t samplesFed_ = 0;
  Utterance utterance_;
  // The last final was cut where its sentence goes on: the next words continue it.
  bool sentenceOpen_ = false;
};

}  // namespace quillmor_speech
