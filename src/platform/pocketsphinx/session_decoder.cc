#include "platform/pocketsphinx/session_decoder.h"

#include <cmath>
#include <optional>

#include "platform/pocketsphinx/decoder_setup.h"
#include "platform/pocketsphinx/language_model_load.h"
#include "platform/pocketsphinx/model_rate.h"
#include "platform/pocketsphinx/restricted_dictionary.h"
#include "platform/speech/speech_engine.h"

namespace quillmor_speech {

namespace {

// The library has read the model's feat.params over the configuration: the rate it runs at is
// the one the audio was asked in, or the model is refused.
void checkLoadedRate(cmd_ln_t* config, double sampleRate, const std::string& unusable) {
  const double loadedRate = cmd_ln_float_r(config, "-samprate");
  if (loadedRate != sampleRate) {
    throw SpeechError(unusable + "the speech library reads its sample rate as " +
                      rateText(loadedRate) + " Hz, not the " + rateText(sampleRate) +
                      " Hz of its feat.params");
  }
}

// Frames are a whole number of samples apart, as the library's front end counts them.
double frameRateOf(cmd_ln_t* config, double sampleRate) {
  const long framesPerSecond = cmd_ln_int_r(config, "-frate");
  const long frameShift = framesPerSecond > 0 ? std::lround(sampleRate / framesPerSecond) : 0;
  return frameShift > 0 ? sampleRate / static_cast<double>(frameShift) : 100;
}

}  // namespace

SessionDecoder loadSessionDecoder(const std::string& locale, const ModelFiles& files,
                                  double sampleRate) {
  silenceLibraryLog();
  const std::string dictionary = decoderDictionary(files);
  LibraryLog log;
  auto configure = [&] { return sessionDecoderConfig(files, dictionary); };
  SessionDecoder session;
  session.config = configure();
  ConfigHandle languageModelConfig = configure();
  if (!session.config || !languageModelConfig) {
    throw SpeechError(describePocketSphinxFailure(
        "The " + locale + " speech model could not be configured", 0, log.lastError()));
  }
  const std::string notLoaded = "The " + locale + " speech model could not be loaded";
  auto failed = [&] {
    return SpeechError(describePocketSphinxFailure(notLoaded, 0, log.lastError()));
  };
  // The language model is read while the decoder loads the rest, then searched as the decoder's
  // own ("-lm") would be.
  LanguageModelLoad languageModel(files.languageModel, std::move(languageModelConfig));
  LanguageModel model;
  DecoderHandle decoder(ps_init(session.config.get()));
  if (!decoder) throw failed();
  model = languageModel.take();
  if (!model.model) throw failed();
  if (!setSessionSearches(decoder.get(), session.config.get(), model.model.get())) throw failed();
  const std::string unusable = "The " + locale + " speech model cannot be used: ";
  // A model both passes cannot run is refused before any audio reaches the library.
  if (std::optional<std::string> problem = featureSettingsProblem(decoder.get())) {
    throw SpeechError(unusable + *problem);
  }
  checkLoadedRate(session.config.get(), sampleRate, unusable);
  session.frameRate = frameRateOf(session.config.get(), sampleRate);
  session.languageModelMath = std::move(model.logmath);
  session.decoder = std::move(decoder);
  return session;
}

}  // namespace quillmor_speech
