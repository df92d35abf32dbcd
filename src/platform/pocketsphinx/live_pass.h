// The live pass over PocketSphinx (recognition_decoder.h): the decoder fed the stream piece by
// piece, with its own voice-activity detection and running cepstral mean. It alone feeds the
// decoder audio and starts and ends the decoder's utterances of the stream (the whole-utterance
// pass runs its own between two of them).
//
// Failures: every call that reaches the decoder throws SpeechError with a readable description
// when the decoder fails; the decoder must not be used after that.
//
// Thread safety: none; the live pass and its decoder are used by one thread at a time.
#pragma once

#include <pocketsphinx.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "streaming/recognition_decoder.h"

namespace quillmor_speech {

// The name of the decoder's search that the live pass runs (the name the library gives the
// search of its configuration's language model).
inline constexpr const char* kLiveSearch = "_default";

class LivePass : public LiveDecoder {
 public:
  // Starts the decoder's stream and its first utterance. The decoder outlives the live pass.
  explicit LivePass(ps_decoder_t* decoder);

  ps_decoder_t* decoder() const { return decoder_; }

  bool feed(std::span<const std::int16_t> piece) override;
  std::vector<Word> hypothesis(bool withPosteriors) const override;
  void endUtterance() override;
  void startUtterance() override;
  bool hasWord(const std::string& word) const override;

 private:
  ps_decoder_t* decoder_;
};

}  // namespace quillmor_speech
