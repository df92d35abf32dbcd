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
#include "platform/pocketsphinx/live_pass.h"
#include "platform/pocketsphinx/model_assets.h"
#include "platform/pocketsphinx/model_rate.h"
#include "platform/pocketsphinx/session_decoder.h"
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
    if (session_) {  // the model is loaded once
      refuseFormat(format, format_->sampleRate());
      return;
    }
    const std::string& locale = transcriber_->locale;
    std::optional<ModelFiles> files = findModel_(locale);
    if (!files) throw SpeechError("No speech model is installed for " + locale);
    if (auto problem = modelFilesProblem(locale, *files)) throw SpeechError(*problem);
    StatusOr<double> rate = usableSampleRate(*files);
    if (!rate) {
      throw SpeechError("The " + locale +
                        " speech model cannot be used: " + rate.status().description());
    }
    refuseFormat(format, *rate);
    session_ = loadSessionDecoder(locale, *files, *rate);
    format_ = format;
  }

  void start(std::shared_ptr<AnalyzerInputSequence> inputSequence) override {
    if (!session_) throw SpeechError("The speech recognizer was started before it was prepared");
    if (worker_.joinable() || finished_)
      throw SpeechError("The speech recognizer is already running");
    live_.emplace(session_->decoder.get());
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
  // The recognizer takes audio in its model's own format alone.
  void refuseFormat(const AVAudioFormat& format, double rate) const {
    if (isRecognizerFormat(format, rate)) return;
    throw SpeechError("The speech recognizer takes " + rateText(rate) +
                      " Hz 16-bit integer mono audio for the " + transcriber_->locale +
                      " speech model, not the format asked for");
  }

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
        secondPass.emplace(session_->decoder.get());
        recognition.emplace(*live_, *secondPass, format_->sampleRate(), session_->frameRate,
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
  std::optional<SessionDecoder> session_;
  std::optional<LivePass> live_;         // from start() on, used by the worker alone
  std::optional<AVAudioFormat> format_;  // at the model's rate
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
