#include "platform/pocketsphinx/decoder_setup.h"

#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "platform/pocketsphinx/live_pass.h"
#include "platform/pocketsphinx/whole_utterance_pass.h"

namespace quillmor_speech {

namespace {

void applySearchSettings(cmd_ln_t* config, const SearchSettings& settings) {
  for (const SearchSetting& setting : settings) {
    if (setting.kind != SettingKind::number) {  // the library keeps a switch as 0 or 1
      cmd_ln_set_int_r(config, setting.option.c_str(), std::lround(setting.value));
    } else {
      cmd_ln_set_float_r(config, setting.option.c_str(), setting.value);
    }
  }
}

}  // namespace

ConfigHandle sessionDecoderConfig(const ModelFiles& files, const std::string& dictionary) {
  // The search settings serve both passes (the decoder has one search): the live pass's
  // partials come from the tree search alone, and its own end-of-utterance search is never
  // read, so the flat search is left out; the second pass's words come from the best path
  // through the tree search's lattice, with a language weight below the library's default, and
  // the active models per frame are bounded. Measured on the testdata clips with the field
  // bench: these give the second pass a lower word error rate than the library's defaults at
  // about half their cost. A model's own search settings (from its catalogue entry) replace
  // these and the library's defaults.
  ConfigHandle config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(),
                                  "-logfn", "/dev/null", "-fwdflat", "no", "-bestpathlw", "7.5",
                                  "-maxhmmpf", "3000", nullptr));
  if (config && !dictionary.empty()) cmd_ln_set_str_r(config.get(), "-dict", dictionary.c_str());
  if (config) applySearchSettings(config.get(), files.search);
  return config;
}

bool setSessionSearches(ps_decoder_t* decoder, cmd_ln_t* config, ngram_model_t* languageModel) {
  // A model that asks for the flat search gets it in a search of the final pass's own, over
  // the same language model with the same weights. The live search, made last, runs without
  // it: making a search with it would have the decoder keep every frame of a live utterance.
  if (cmd_ln_boolean_r(config, "-fwdflat")) {
    if (ps_set_lm(decoder, kFinalPassSearch, languageModel) != 0) return false;
    cmd_ln_set_boolean_r(config, "-fwdflat", FALSE);
  }
  return ps_set_lm(decoder, kLiveSearch, languageModel) == 0 &&
         ps_set_search(decoder, kLiveSearch) == 0;
}

std::optional<std::string> featureSettingsProblem(ps_decoder_t* decoder) {
  const feat_t* feat = ps_get_feat(decoder);
  if (feat == nullptr) return "the speech library made no feature module for it";
  if (feat->cmn == CMN_NONE || feat->cmn_struct == nullptr) {
    return "the acoustic model's feat.params sets -cmn none: the speech recognizer normalises "
           "each utterance by its cepstral mean, and takes only models that do (-cmn batch or "
           "live)";
  }
  if (feat->varnorm) {
    return "the acoustic model's feat.params sets -varnorm yes: the speech library cannot "
           "normalise the variance of live audio";
  }
  return std::nullopt;
}

std::vector<std::int16_t> trialAudio(double sampleRate) {
  const std::size_t count = static_cast<std::size_t>(1.5 * sampleRate);
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = 12345;  // a fixed seed: the same hiss every time
  double low = 0, high = 0;     // the buzz through two resonances
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    state = state * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(state >> 16) / 65535.0 - 0.5) * 40.0;
    double voiced = 0;
    if (t >= 0.25 && t < 1.25) {
      // A pulse train at 140 Hz, smoothed by two one-pole filters (a crude pair of formants),
      // under an envelope of two syllables.
      const double pulse = std::fmod(t * 140.0, 1.0) < 0.1 ? 1.0 : -0.11;
      low += 0.08 * (pulse - low);
      high += 0.5 * (pulse - high);
      const double envelope = std::pow(std::sin(std::numbers::pi * (t - 0.25) * 2.0), 2.0);
      voiced = (low * 9000.0 + high * 3000.0) * envelope;
    }
    samples[i] = static_cast<std::int16_t>(std::clamp(hiss + voiced, -32000.0, 32000.0));
  }
  return samples;
}

TrialDecode runTrialDecode(ps_decoder_t* decoder, const std::vector<std::int16_t>& audio,
                           double sampleRate) {
  TrialDecode trial;
  LivePass live(decoder);
  WholeUtterancePass second(decoder);
  const std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate / 20));
  for (std::size_t at = 0; at < audio.size(); at += piece) {
    const std::size_t size = std::min(piece, audio.size() - at);
    if (live.feed(std::span(audio.data() + at, size))) trial.heardSpeech = true;
  }
  live.endUtterance();
  (void)live.hypothesis(true);
  trial.finalSegments = second.decode(audio, 0, true).size();
  live.startUtterance();
  live.endUtterance();
  return trial;
}

}  // namespace quillmor_speech
