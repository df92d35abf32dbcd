// The scripted decoder: the two passes of recognition_decoder.h played from a script of words
// with their times, so that the driver (recognition.h) runs every turn of a session in
// milliseconds, without a model.
//
// The live pass hears speech in each piece after a word has begun, until `hangover` after its end
// (a word that ended before the live pass's utterance last started is no longer heard), and its
// hypothesis is every word that has begun in the utterance in progress, cut at the audio fed, with
// a pause after the last one once it has ended. The second pass returns the final form of each word
// whose middle lies in the audio it is given, with a posterior of 0.9, and records every call.
//
// The audio the driver is fed comes from the same script (scriptedAudio): a low hiss, the words
// as loud noise and the tones as a held chord, so that the levels the endpointer reads and the
// held-tone test agree with the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "streaming/recognition_decoder.h"

namespace quillmor_speech {

struct ScriptedWord {
  std::string live;   // as the live pass hears it
  std::string final;  // as the second pass decodes it
  double start = 0;   // seconds on the stream
  double end = 0;
};

// A span of held tones (music) on the stream, in seconds.
struct ScriptedTones {
  double start = 0;
  double end = 0;
};

struct DecoderScript {
  std::vector<ScriptedWord> words = {};
  std::vector<ScriptedTones> tones = {};  // heard as speech by the live pass, as music often is
  double hangover = 0.3;                  // how long speech is still heard after a word
  bool earlyPasses = true;                // whether the second pass wants early passes
  std::set<std::string> dictionary = {};  // for hasWord
};

// One call of the second pass: its audio's first sample and length, and whether it ended there.
struct SecondPassCall {
  std::size_t firstSample = 0;
  std::size_t samples = 0;
  bool ended = false;

  bool operator==(const SecondPassCall&) const = default;
};

class ScriptedLiveDecoder : public LiveDecoder {
 public:
  ScriptedLiveDecoder(const DecoderScript& script, double sampleRate)
      : script_(script), sampleRate_(sampleRate) {}

  bool feed(std::span<const std::int16_t> piece) override;
  std::vector<Word> hypothesis(bool withPosteriors) const override;
  void endUtterance() override;
  void startUtterance() override;
  bool hasWord(const std::string& word) const override { return script_.dictionary.count(word); }

  // How often an utterance was ended.
  int utterancesEnded() const { return ended_; }

 private:
  double now() const { return static_cast<double>(fed_) / sampleRate_; }

  const DecoderScript& script_;
  double sampleRate_;
  std::size_t fed_ = 0;
  double utteranceStart_ = 0;  // seconds: where the live pass's utterance began
  bool inUtterance_ = true;
  int ended_ = 0;
};

class ScriptedSecondPass : public UtteranceDecoder {
 public:
  ScriptedSecondPass(const DecoderScript& script, double sampleRate)
      : script_(script), sampleRate_(sampleRate) {}

  std::vector<Word> decode(std::span<const std::int16_t> samples, std::size_t firstSample,
                           bool ended) override;
  void earlyPassEnded() override { ++earlyPassesEnded_; }
  bool wantsEarlyPasses() const override { return script_.earlyPasses; }

  const std::vector<SecondPassCall>& calls() const { return calls_; }
  int earlyPassesEnded() const { return earlyPassesEnded_; }

 private:
  const DecoderScript& script_;
  double sampleRate_;
  std::vector<SecondPassCall> calls_;
  int earlyPassesEnded_ = 0;
};

// The script's audio, `seconds` long at the rate.
std::vector<std::int16_t> scriptedAudio(const DecoderScript& script, double seconds,
                                        double sampleRate);

}  // namespace quillmor_speech
