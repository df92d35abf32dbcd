// A session's decoder as it is set up, in one place: the recognizer (pocketsphinx_engine.h) and
// the model check's child (model_check.h) both set theirs up here, so that the check loads and
// runs a model as every session will.
//
// Thread safety: plain functions over the handles given; a decoder is used by one thread at a
// time.
#pragma once

#include <pocketsphinx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/models/model_store.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

// The configuration of a session's decoder for the model's files: its acoustic model, the
// dictionary at `dictionary` (none when empty), the log sent nowhere, the recognizer's own
// search defaults (no flat search in the live pass, the best path's language weight, a bound on
// the models active per frame), and over them the model's own search settings (files.search).
// The library reads the acoustic model's feat.params over it when the decoder is made. Nothing
// when the library refuses it (its log says why).
ConfigHandle sessionDecoderConfig(const ModelFiles& files, const std::string& dictionary);

// Gives the decoder (made with `config`) the searches of a session over the language model: the
// final pass's own (kFinalPassSearch) when the configuration asks for the flat search, which it
// then turns off, and the live search (kLiveSearch), made last and chosen. False when the library
// refuses one (its log says why).
bool setSessionSearches(ps_decoder_t* decoder, cmd_ln_t* config, ngram_model_t* languageModel);

// Why the decoder's feature settings, as the acoustic model's feat.params gave them, cannot serve
// a session, or nothing: both passes normalise the cepstra by their mean (the live pass by a
// running one, the second pass by the utterance's own), so a model without it ("-cmn none") is
// refused, and the library cannot normalise the variance of a live stream ("-varnorm yes"). The
// text names the setting: "the acoustic model's feat.params sets -cmn none: …".
std::optional<std::string> featureSettingsProblem(ps_decoder_t* decoder);

// 1.5 s of made-up audio at the rate (mono): a quiet hiss, then a second of a voiced sound (a
// 140 Hz buzz through two formants, rising and falling in level), then the hiss again: loud
// enough after the quiet that the decoder's voice-activity detection takes it for speech. The
// same samples every time.
std::vector<std::int16_t> trialAudio(double sampleRate);

// What running audio through a session's two passes came to.
struct TrialDecode {
  bool heardSpeech = false;       // the live pass's voice-activity detection heard speech
  std::size_t finalSegments = 0;  // the segments of the second pass's hypothesis
};

// Runs `audio` (mono at the decoder's rate) through the decoder as a session does: the live
// pass over it in pieces of 50 ms, its utterance ended and its hypothesis read with posteriors,
// then the whole-utterance pass over all of it, and the live pass's next utterance begun and
// ended. The decoder is set up as setSessionSearches leaves it, and no stream is started yet.
// Throws SpeechError when the decoder fails (the library may also crash or end the process, as it
// would in a session: run it where that ends nothing that matters, as the model check does).
TrialDecode runTrialDecode(ps_decoder_t* decoder, const std::vector<std::int16_t>& audio,
                           double sampleRate);

}  // namespace quillmor_speech
