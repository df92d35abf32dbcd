#include "platform/pocketsphinx/pocketsphinx_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/models/model_store.h"
#include "platform/pocketsphinx/analyzer_worker.h"
#include "platform/pocketsphinx/decoder_setup.h"
#include "platform/pocketsphinx/language_model_load.h"
#include "platform/pocketsphinx/live_pass.h"
#include "platform/pocketsphinx/model_assets.h"
#include "platform/pocketsphinx/model_rate.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"
#include "platform/pocketsphinx/restricted_dictionary.h"
#include "platform/pocketsphinx/whole_utterance_pass.h"
#include "streaming/falling_behind.h"
#include "streaming/recognition.h"

namespace quillmor_speech {

namespace {

// The format of a model of this rate.
std::optional<AVAudioFormat> recognizerFormat(double sampleRate) {
  return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, sampleRate, 1, false);
}

bool isRecognizerFormat(const AVAudioFormat& format, double sampleRate) {
  return format.commonFormat() == AVAudioCommonFormat::pcmFormatInt16 &&
         format.sampleRate() == sampleRate && format.channelCount() == 1;
}

// The rate of the model's acoustic model, when the recognizer runs at it.
StatusOr<double> usableSampleRate(const ModelFiles& files) {
  StatusOr<double> rate = acousticModelSampleRate(files.acousticModel);
  if (!rate) return rate.status();
  if (std::optional<std::string> problem = sampleRateProblem(*rate)) {
    return Status::error(*problem);
  }
  return *rate;
}

class PocketSphinxAnalyzer : public SpeechAnalyzer {
 public:
  // `textLocale` is the locale whose rules the text is written by: the model's (canonical)
  // locale, however the host spelled it ("zh_CN.UTF-8" is zh-CN).
  PocketSphinxAnalyzer(std::shared_ptr<SpeechTranscriber> transcriber, ModelFinder findModel,
                       std::string textLocale)
      : transcriber_(std::move(transcriber)),
        findModel_(std::move(findModel)),
        textLocale_(std::move(textLocale)) {}

  ~PocketSphinxAnalyzer() override {
    if (!worker_.joinable()) return;
    abandoned_ = true;
    input_->finish();
    worker_.join();
  }

  void prepareToAnalyze(const AVAudioFormat& format) override {
    const std::string& locale = transcriber_->locale;
    auto refuseFormat = [&](double rate) {
      if (isRecognizerFormat(format, rate)) return;
      throw SpeechError("The speech recognizer takes " + rateText(rate) +
                        " Hz 16-bit integer mono audio for the " + locale +
                        " speech model, not the format asked for");
    };
    if (decoder_) {  // the model is loaded once
      refuseFormat(format_->sampleRate());
      return;
    }
    std::optional<ModelFiles> files = findModel_(locale);
    if (!files) throw SpeechError("No speech model is installed for " + locale);
    if (auto problem = modelFilesProblem(locale, *files)) throw SpeechError(*problem);
    const std::string unusable = "The " + locale + " speech model cannot be used: ";
    StatusOr<double> rate = usableSampleRate(*files);
    if (!rate) throw SpeechError(unusable + rate.status().description());
    refuseFormat(*rate);

    silenceLibraryLog();
    const std::string dictionary = decoderDictionary(*files);
    LibraryLog log;
    auto configure = [&] { return sessionDecoderConfig(*files, dictionary); };
    ConfigHandle config = configure();
    ConfigHandle languageModelConfig = configure();
    if (!config || !languageModelConfig) {
      throw SpeechError(describePocketSphinxFailure(
          "The " + locale + " speech model could not be configured", 0, log.lastError()));
    }
    const std::string notLoaded = "The " + locale + " speech model could not be loaded";
    // The language model is read while the decoder loads the rest, then searched as the
    // decoder's own ("-lm") would be.
    // Its log math outlives the decoder, whose search borrows it (language_model_load.h).
    LanguageModelLoad languageModel(files->languageModel, std::move(languageModelConfig));
    LanguageModel model;
    DecoderHandle decoder(ps_init(config.get()));
    if (!decoder) throw SpeechError(describePocketSphinxFailure(notLoaded, 0, log.lastError()));
    model = languageModel.take();
    if (!model.model) throw SpeechError(describePocketSphinxFailure(notLoaded, 0, log.lastError()));
    if (!setSessionSearches(decoder.get(), config.get(), model.model.get())) {
      throw SpeechError(describePocketSphinxFailure(notLoaded, 0, log.lastError()));
    }
    // A model both passes cannot run is refused before any audio reaches the library.
    if (std::optional<std::string> problem = featureSettingsProblem(decoder.get())) {
      throw SpeechError(unusable + *problem);
    }
    // The library has read the model's feat.params over the configuration: the rate it runs at
    // is the one the audio was asked in, or the model is refused.
    const double loadedRate = cmd_ln_float_r(config.get(), "-samprate");
    if (loadedRate != *rate) {
      throw SpeechError(unusable + "the speech library reads its sample rate as " +
                        rateText(loadedRate) + " Hz, not the " + rateText(*rate) +
                        " Hz of its feat.params");
    }
    // Frames are a whole number of samples apart, as the library's front end counts them.
    const long framesPerSecond = cmd_ln_int_r(config.get(), "-frate");
    const long frameShift = framesPerSecond > 0 ? std::lround(*rate / framesPerSecond) : 0;
    if (frameShift > 0) frameRate_ = *rate / static_cast<double>(frameShift);
    format_ = format;
    config_ = std::move(config);
    languageModelMath_ = std::move(model.logmath);
    decoder_ = std::move(decoder);
  }

  void start(std::shared_ptr<AnalyzerInputSequence> inputSequence) override {
    if (!decoder_) throw SpeechError("The speech recognizer was started before it was prepared");
    if (worker_.joinable() || finished_)
      throw SpeechError("The speech recognizer is already running");
    live_.emplace(decoder_.get());
    input_ = std::move(inputSequence);
    try {
      worker_ = std::thread([this] { analyze(); });
    } catch (const std::system_error& error) {
      throw SpeechError(std::string("The speech recognizer could not start its thread: ") +
                        error.what());
    }
  }

  void finalizeAndFinishThroughEndOfInput() override {
    if (worker_.joinable()) {
      input_->finish();
      worker_.join();
    } else if (!finished_) {
      transcriber_->results->finish();  // never started: no input, no result
    }
    finished_ = true;
  }

 private:
  // The worker: recognises every input until the input ends; see runAnalyzerWorker.
  void analyze() noexcept {
    try {
      analyzeInputs();
    } catch (...) {  // setting up the steps failed (out of memory): nothing was analysed
      try {
        transcriber_->results->fail(describeCurrentException());
      } catch (...) {
        transcriber_->results->finish();
      }
    }
  }

  void analyzeInputs() {
    ResultSequence& results = *transcriber_->results;
    std::optional<WholeUtterancePass> secondPass;
    std::optional<Recognition> recognition;
    RecognitionSteps steps;
    steps.analyze = [&](const AnalyzerInput& input) {
      if (!recognition) {
        secondPass.emplace(decoder_.get());
        recognition.emplace(*live_, *secondPass, format_->sampleRate(), frameRate_,
                            transcriber_->reportingOptions, transcriber_->attributeOptions,
                            textLocale_, results);
      }
      if (!input.buffer || !(input.buffer->format() == *format_)) return;
      const std::int16_t* const* channels = input.buffer->int16ChannelData();
      if (channels == nullptr) return;
      // How far behind the host's clock the audio before this input is.
      const InputPace pace = input_->pace();
      const double seconds = input.buffer->frameLength() / format_->sampleRate();
      recognition->shed(
          sheddingFor({.wallSeconds = pace.wallSeconds,
                       .streamingSeconds = pace.streamingSeconds,
                       .sentSeconds = pace.sentSeconds,
                       .mostAheadSeconds = pace.mostAheadSeconds,
                       .recognisedSeconds = pace.sentSeconds - pace.waitingSeconds - seconds}));
      recognition->feed(std::span(channels[0], input.buffer->frameLength()));
    };
    steps.finish = [&] {
      if (recognition) recognition->finish();
    };
    runAnalyzerWorker(*input_, results, abandoned_, steps);
  }

  std::shared_ptr<SpeechTranscriber> transcriber_;
  ModelFinder findModel_;
  const std::string textLocale_;
  // Set by prepareToAnalyze; from start() on, the decoder is used by the worker alone.
  ConfigHandle config_;
  LogmathHandle languageModelMath_;  // borrowed by the decoder's search: released after it
  DecoderHandle decoder_;
  std::optional<LivePass> live_;         // from start() on, used by the worker alone
  std::optional<AVAudioFormat> format_;  // at the model's rate
  double frameRate_ = 100;
  std::shared_ptr<AnalyzerInputSequence> input_;
  std::thread worker_;
  bool finished_ = false;
  std::atomic<bool> abandoned_ = false;  // shared with the worker
};

// The locale's text as the analyzer writes by: its canonical name, or the text itself when it
// is not a locale identifier (there is then no model to load).
std::string textLocaleOf(const RequestedLocale& locale) {
  return locale.canonical.value_or(locale.asGiven);
}

class PocketSphinxEngine : public SpeechEngine {
 public:
  bool isAvailable() override { return true; }

  AssetInventoryStatus status(const SpeechTranscriber& transcriber) override {
    return modelStatus(localeOf(transcriber));
  }

  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const SpeechTranscriber& transcriber) override {
    return modelInstallationRequest(localeOf(transcriber));
  }

  // The installed model's rate; none when no model is installed or its rate is not one the
  // recognizer runs at (prepareToAnalyze then says why).
  std::optional<AVAudioFormat> bestAvailableAudioFormat(
      const SpeechTranscriber& transcriber) override {
    std::optional<ModelFiles> files = findInstalledModel(localeOf(transcriber));
    if (!files) return std::nullopt;
    StatusOr<double> rate = usableSampleRate(*files);
    if (!rate) return std::nullopt;
    return recognizerFormat(*rate);
  }

  std::unique_ptr<SpeechAnalyzer> makeAnalyzer(
      std::shared_ptr<SpeechTranscriber> transcriber) override {
    RequestedLocale locale = localeOf(*transcriber);
    std::string textLocale = textLocaleOf(locale);
    return std::make_unique<PocketSphinxAnalyzer>(
        std::move(transcriber),
        [locale = std::move(locale)](const std::string&) { return findLoadableModel(locale); },
        std::move(textLocale));
  }

 private:
  // The transcriber's locale, canonicalised once: a session asks about one transcriber's locale
  // several times (its status, perhaps its installation, its format, its analyzer).
  RequestedLocale localeOf(const SpeechTranscriber& transcriber) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!locale_ || locale_->asGiven != transcriber.locale) locale_.emplace(transcriber.locale);
    return *locale_;
  }

  Mutex mutex_;
  std::optional<RequestedLocale> locale_ GUARDED_BY(mutex_);  // the last one asked about
};

}  // namespace

std::unique_ptr<SpeechAnalyzer> makePocketSphinxAnalyzer(
    std::shared_ptr<SpeechTranscriber> transcriber, ModelFinder findModel) {
  std::string textLocale = textLocaleOf(RequestedLocale(transcriber->locale));
  return std::make_unique<PocketSphinxAnalyzer>(std::move(transcriber), std::move(findModel),
                                                std::move(textLocale));
}

std::unique_ptr<SpeechEngine> makePocketSphinxEngine() {
  return std::make_unique<PocketSphinxEngine>();
}

}  // namespace quillmor_speech
