// The PocketSphinx engine on real speech: the CMU recordings of Debian's pocketsphinx-testdata.
#include "platform/pocketsphinx/pocketsphinx_engine.h"

#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/models/dictionary_cache.h"
#include "platform/pocketsphinx/decoder_setup.h"
#include "platform/pocketsphinx/language_model_load.h"
#include "support/model_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

// Debian's installed test recordings and the en-us model are read straight from these folders.
const std::string kTestData = "/usr/share/pocketsphinx/test/data/";
const std::string kModel = "/usr/share/pocketsphinx/model/en-us/";
// The recognizer's rate: sample counts of the recordings become seconds by dividing by it, e.g.
// 48000 samples are 3 seconds.
constexpr double kRate = 16000;

// The file's bytes as 16-bit samples in the machine's byte order; bytes.size() / 2 rounds down, so
// an odd last byte is dropped (32001 bytes give 16000 samples).
std::vector<std::int16_t> readRawSamples(const std::string& path) {
  const std::string bytes = readFileBytes(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The spoken phrase used by most tests here, taken as 16000 Hz mono, as audio.size() / kRate is
// used for its length.
std::vector<std::int16_t> goForward() { return readRawSamples(kTestData + "goforward.raw"); }

// 16-bit integer mono at kRate: the format the engine reports as its best, and the one every
// session here is prepared with.
AVAudioFormat recognizerFormat() {
  return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, kRate, 1, false);
}

// A buffer of exactly `count` frames: the capacity is `count` and the frame length is set after
// the copy, so the analyzer reads all of the samples and nothing more.
std::unique_ptr<AVAudioPCMBuffer> bufferOf(const std::int16_t* samples, std::size_t count) {
  auto buffer = AVAudioPCMBuffer::make(recognizerFormat(), static_cast<std::uint32_t>(count));
  std::memcpy(buffer->int16ChannelData()[0], samples, count * 2);
  buffer->setFrameLength(static_cast<std::uint32_t>(count));
  return buffer;
}

// Splits on any whitespace, so runs of spaces and leading or trailing spaces leave no empty words.
std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// True when the text has the word, in any case, with or without punctuation after it.
bool hasWord(const std::string& text, const std::string& word) {
  // Only trailing . , ? ! are taken off, and the text is lowercased, so "Forward." matches
  // "forward"; `word` itself is not lowercased and must be given in lower case.
  for (std::string written : wordsOf(text)) {
    while (!written.empty() && std::string(".,?!").find(written.back()) != std::string::npos) {
      written.pop_back();
    }
    std::transform(written.begin(), written.end(), written.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (written == word) return true;
  }
  return false;
}

// The results in the order the consumer received them, and the error text when the results
// sequence threw instead of ending.
struct Session {
  std::vector<SpeechTranscriptionResult> results;
  std::optional<std::string> failure;
};

// Prepares and starts an analyzer, then feeds the samples in buffers of bufferFrames (0: one
// buffer) on one thread while another thread consumes the results, as a host does.
Session recognize(const std::vector<std::int16_t>& samples, std::size_t bufferFrames,
                  bool volatileResults, bool confidence) {
  // The reporting and attribute options switch volatile results and per-word confidences on or off
  // for the whole session.
  auto transcriber = std::make_shared<SpeechTranscriber>("en-US", TranscriptionOptions{},
                                                         ReportingOptions{volatileResults},
                                                         AttributeOptions{confidence});
  std::unique_ptr<SpeechEngine> engine = makePocketSphinxEngine();
  std::unique_ptr<SpeechAnalyzer> analyzer = engine->makeAnalyzer(transcriber);
  analyzer->prepareToAnalyze(recognizerFormat());
  auto input = std::make_shared<AnalyzerInputSequence>();
  Session session;
  // The consumer runs from before start, so results are drained while audio is still arriving; its
  // loop ends when next returns nothing or throws SpeechError.
  std::thread consumer([&] {
    try {
      while (auto result = transcriber->results->next()) session.results.push_back(*result);
    } catch (const SpeechError& error) {
      session.failure = error.what();
    }
  });
  // The analyzer is started on the input sequence before any buffer is yielded into it.
  analyzer->start(input);
  std::thread producer([&] {
    // With bufferFrames 0 the whole recording is one buffer; with no samples at all the loop
    // yields nothing and only finish is called.
    const std::size_t step = bufferFrames == 0 ? samples.size() : bufferFrames;
    for (std::size_t at = 0; at < samples.size(); at += step) {
      input->yield(
          AnalyzerInput(bufferOf(samples.data() + at, std::min(step, samples.size() - at))));
    }
    input->finish();
  });
  // All audio is yielded and the input finished before finalizing, so
  // finalizeAndFinishThroughEndOfInput covers every sample; the consumer is joined last, once the
  // results have ended.
  producer.join();
  analyzer->finalizeAndFinishThroughEndOfInput();
  consumer.join();
  return session;
}

std::vector<SpeechTranscriptionResult> finalsOf(const Session& session) {
  std::vector<SpeechTranscriptionResult> finals;
  for (const auto& result : session.results) {
    if (result.isFinal) finals.push_back(result);
  }
  return finals;
}

// Buffers of 1600 frames are 0.1 s each at 16000 Hz.
TEST(PocketSphinxEngine, GoForwardIsRecognisedWithVolatileResultsRangesAndConfidences) {
  const std::vector<std::int16_t> audio = goForward();
  const double audioSeconds = audio.size() / kRate;
  const Session session = recognize(audio, 1600, true, true);
  ASSERT_FALSE(session.failure) << *session.failure;
  const auto finals = finalsOf(session);
  // The phrase is one utterance, so exactly one result is final.
  ASSERT_EQ(finals.size(), 1u);
  const std::string text = finals[0].plainText();
  for (const char* word : {"go", "forward", "meters"}) EXPECT_TRUE(hasWord(text, word)) << text;
  // Equal to itself joined again with single spaces only when it has no doubled, leading or
  // trailing spaces.
  EXPECT_EQ(text, [&] {  // single spaces, no filler tokens, no pronunciation marks
    std::string joined;
    for (const auto& word : wordsOf(text)) joined += (joined.empty() ? "" : " ") + word;
    return joined;
  }());
  // None of the characters such tokens and marks are written with may appear.
  EXPECT_EQ(text.find_first_of("<[()"), std::string::npos) << text;

  // Volatile results come first, and the final one is the last result.
  ASSERT_GE(session.results.size(), 2u);
  // At least one result arrives before the final one.
  EXPECT_FALSE(session.results.front().isFinal);
  EXPECT_TRUE(session.results.back().isFinal);

  // Ranges lie within the audio; volatile results grow towards the final one.
  double previousEnd = 0;
  for (const auto& result : session.results) {
    const double start = CMTimeGetSeconds(result.range.start);
    const double end = CMTimeGetSeconds(result.range.end());
    EXPECT_GE(start, 0.0);
    EXPECT_GT(end, start);
    EXPECT_LE(end, audioSeconds);
    EXPECT_GE(end, previousEnd);
    previousEnd = end;
  }
  // The final range starts after the silence at the start of the recording and ends more than 2 s
  // in.
  EXPECT_GT(CMTimeGetSeconds(finals[0].range.start), 0.2);
  EXPECT_GT(CMTimeGetSeconds(finals[0].range.end()), 2.0);

  // Word runs carry confidences in [0, 1], space and punctuation runs none; volatile results
  // carry none.
  for (const TextRun& run : finals[0].text) {
    // Runs made only of spaces and . , ? (or empty) are not words and carry no confidence.
    if (run.text.find_first_not_of(" .,?") == std::string::npos) {
      EXPECT_FALSE(run.confidence);
    } else {
      ASSERT_TRUE(run.confidence) << run.text;
      EXPECT_GE(*run.confidence, 0.0);
      EXPECT_LE(*run.confidence, 1.0);
    }
  }
  // Confidences are only on final results.
  for (const auto& result : session.results) {
    if (result.isFinal) continue;
    for (const TextRun& run : result.text) EXPECT_FALSE(run.confidence);
  }
}

// Buffers of 4000 frames (0.25 s); with volatile results off the only result is the final one.
TEST(PocketSphinxEngine, OptionsTurnVolatileResultsAndConfidencesOff) {
  const Session session = recognize(goForward(), 4000, false, false);
  ASSERT_FALSE(session.failure) << *session.failure;
  ASSERT_EQ(session.results.size(), 1u);
  EXPECT_TRUE(session.results[0].isFinal);
  EXPECT_TRUE(hasWord(session.results[0].plainText(), "forward"));
  for (const TextRun& run : session.results[0].text) EXPECT_FALSE(run.confidence);
}

// The phrase, 3 s of silence (48000 zero samples), then the phrase again.
TEST(PocketSphinxEngine, LongSilenceBetweenPhrasesGivesTwoFinalResultsOnOneTimeline) {
  const std::vector<std::int16_t> phrase = goForward();
  std::vector<std::int16_t> audio = phrase;
  audio.insert(audio.end(), static_cast<std::size_t>(3 * kRate), 0);
  audio.insert(audio.end(), phrase.begin(), phrase.end());
  // Where the second copy begins in seconds: (phrase samples + 48000) / 16000.
  const double secondPhraseStart = (phrase.size() + 3 * kRate) / kRate;
  // One buffer for all of it: segmentation does not depend on the host's buffer sizes.
  const Session session = recognize(audio, 0, true, true);
  ASSERT_FALSE(session.failure) << *session.failure;
  const auto finals = finalsOf(session);
  ASSERT_EQ(finals.size(), 2u);
  for (const auto& final : finals) EXPECT_TRUE(hasWord(final.plainText(), "forward"));
  // The first final ends in or before the gap and the second starts after it, both on the same
  // timeline counted from the start of the audio.
  EXPECT_LT(CMTimeGetSeconds(finals[0].range.end()), secondPhraseStart);
  EXPECT_GT(CMTimeGetSeconds(finals[1].range.start), secondPhraseStart);
  EXPECT_LE(CMTimeGetSeconds(finals[1].range.end()), audio.size() / kRate);
  // The same words at the same offset within each phrase.
  EXPECT_NEAR(CMTimeGetSeconds(finals[1].range.start) - CMTimeGetSeconds(finals[0].range.start),
              secondPhraseStart, 0.1);
}

// Neither an empty session nor silence alone may produce any result, volatile or final.
TEST(PocketSphinxEngine, NoSpeechGivesNoResult) {
  const std::vector<std::vector<std::int16_t>> inputs = {
      {},  // finalised with no input at all
      std::vector<std::int16_t>(static_cast<std::size_t>(2 * kRate), 0),  // silence only
  };
  for (const auto& audio : inputs) {
    const Session session = recognize(audio, 1600, true, true);
    EXPECT_FALSE(session.failure);
    EXPECT_TRUE(session.results.empty()) << audio.size();
  }
}

// With no prepareToAnalyze and no start, finalizing still ends the results sequence, so next
// returns nothing instead of waiting.
TEST(PocketSphinxEngine, FinalizingAnAnalyzerThatNeverStartedEndsTheResults) {
  auto transcriber = std::make_shared<SpeechTranscriber>("en-US", TranscriptionOptions{},
                                                         ReportingOptions{}, AttributeOptions{});
  auto analyzer = makePocketSphinxEngine()->makeAnalyzer(transcriber);
  analyzer->finalizeAndFinishThroughEndOfInput();
  EXPECT_FALSE(transcriber->results->next());
}

// Half the phrase is yielded; the analyzer is then destroyed while still running.
TEST(PocketSphinxEngine, DroppingARunningAnalyzerStopsItAndFailsTheResults) {
  auto transcriber = std::make_shared<SpeechTranscriber>(
      "en-US", TranscriptionOptions{}, ReportingOptions{true}, AttributeOptions{});
  auto analyzer = makePocketSphinxEngine()->makeAnalyzer(transcriber);
  analyzer->prepareToAnalyze(recognizerFormat());
  auto input = std::make_shared<AnalyzerInputSequence>();
  analyzer->start(input);
  const auto audio = goForward();
  input->yield(AnalyzerInput(bufferOf(audio.data(), audio.size() / 2)));
  // Destroying the analyzer stops it; the consumer loop below must then end in a SpeechError with
  // some text, not wait forever.
  analyzer.reset();  // input never finished, never finalised
  bool failed = false;
  try {
    while (transcriber->results->next()) {
    }
  } catch (const SpeechError& error) {
    failed = true;
    EXPECT_NE(std::string(error.what()), "");
  }
  EXPECT_TRUE(failed);
}

// A supported locale is installed and offers the recognizer format; an unknown one is unsupported
// and offers no format.
TEST(PocketSphinxEngine, EngineReportsAvailabilityAndTheRecognizerFormat) {
  auto engine = makePocketSphinxEngine();
  EXPECT_TRUE(engine->isAvailable());
  SpeechTranscriber english("en-US", {}, {}, {});
  EXPECT_EQ(engine->status(english), AssetInventoryStatus::installed);
  auto format = engine->bestAvailableAudioFormat(english);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, recognizerFormat());
  EXPECT_EQ(format->commonFormat(), AVAudioCommonFormat::pcmFormatInt16);
  EXPECT_EQ(format->sampleRate(), 16000.0);
  EXPECT_EQ(format->channelCount(), 1u);
  SpeechTranscriber nowhere("xx-XX", {}, {}, {});
  EXPECT_EQ(engine->status(nowhere), AssetInventoryStatus::unsupported);
  EXPECT_FALSE(engine->bestAvailableAudioFormat(nowhere));
}

// A model folder that links to the system model's files, with some of them replaced.
struct DamagedModel {
  // The temporary folder holding the links and replaced files; `files` points into it, so the two
  // are kept together.
  TempDir dir;
  ModelFiles files;
};

// Each replaced link is removed before writing, so the new bytes go into a file of their own and
// the system model behind the link is left as it was; "(missing)" leaves the name removed.
DamagedModel damagedModel(const std::map<std::string, std::string>& replaced) {
  namespace fs = std::filesystem;
  DamagedModel model;
  fs::create_directory(model.dir / "am");
  for (const auto& entry : fs::directory_iterator(kModel + "en-us")) {
    fs::create_symlink(entry.path(), model.dir / "am/" + entry.path().filename().string());
  }
  fs::create_symlink(kModel + "cmudict-en-us.dict", model.dir / "dict");
  fs::create_symlink(kModel + "en-us.lm.bin", model.dir / "lm");
  for (const auto& [name, bytes] : replaced) {
    fs::remove(model.dir / name);
    if (bytes != "(missing)") writeFileBytes(model.dir / name, bytes);
  }
  // The model folder, the dictionary and the language model, in the order ModelFiles is built from
  // them elsewhere in this file.
  model.files = {model.dir / "am", model.dir / "dict", model.dir / "lm", {}};
  return model;
}

// While alive, allocations are not reported as leaks by LeakSanitizer (when it runs).
struct LibraryLeaksIgnored {
#ifdef __SANITIZE_ADDRESS__
  // The LeakSanitizer interface calls switch leak reporting off for allocations made until the
  // matching enable.
  LibraryLeaksIgnored() { __lsan_disable(); }
  ~LibraryLeaksIgnored() { __lsan_enable(); }
#endif
};

// Debian's feat.params with one setting given another value ("-cmn none").
std::string paramsWith(const std::string& setting) {
  // The option is the setting up to and including its first space ("-cmn none" gives "-cmn ");
  // where that option is found, the rest of its line is replaced by the setting, otherwise the
  // setting is added as a new last line.
  std::string params = readFileBytes(kModel + "en-us/feat.params");
  const std::string option = setting.substr(0, setting.find(' ') + 1);
  const std::size_t at = params.find(option);
  if (at == std::string::npos) return params + setting + "\n";
  return params.replace(at, params.find('\n', at) - at, setting);
}

TEST(PocketSphinxEngine, PreparationFailuresThrowReadableDescriptions) {
  // A file of one repeated byte is no model file of any kind; the means are cut to their first
  // 5000 bytes.
  const std::string garbage(4000, '\x5a');
  const std::string someMeans = readFileBytes(kModel + "en-us/means").substr(0, 5000);
  struct Case {
    std::string name;
    std::map<std::string, std::string> replaced;
    std::string mentions;
  };
  // Each case names a substring the error text must contain, not the whole text.
  const std::vector<Case> cases = {
      {"no acoustic model", {{"am/mdef", "(missing)"}}, "mdef is missing"},
      {"garbage model definition", {{"am/mdef", garbage}}, "not a model definition"},
      {"truncated means", {{"am/means", someMeans}}, "could not be loaded"},
      {"garbage language model", {{"lm", garbage}}, "could not be loaded"},
      {"no dictionary", {{"dict", "(missing)"}}, "dictionary"},
      // Settings both passes cannot run with are refused before any audio reaches the library.
      {"no cepstral mean normalisation",
       {{"am/feat.params", paramsWith("-cmn none")}},
       "cannot be used: the acoustic model's feat.params sets -cmn none: "},
      {"variance normalisation",
       {{"am/feat.params", paramsWith("-varnorm yes")}},
       "cannot be used: the acoustic model's feat.params sets -varnorm yes: "},
  };
  for (const Case& c : cases) {
    DamagedModel model = damagedModel(c.replaced);
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", TranscriptionOptions{},
                                                           ReportingOptions{}, AttributeOptions{});
    // The model locator is given the damaged folder for any locale, so preparation loads it
    // instead of the installed model.
    auto analyzer = makePocketSphinxAnalyzer(
        transcriber, [&](const std::string&) { return std::optional<ModelFiles>(model.files); });
    try {
      // The library leaks parts of a model whose loading fails half-way (truncated means, a
      // garbage language model); only those allocations are kept out of the leak check.
      [[maybe_unused]] LibraryLeaksIgnored ignored;
      // Preparation loads the model and must throw SpeechError; falling through to ADD_FAILURE
      // means the damage was not detected.
      analyzer->prepareToAnalyze(recognizerFormat());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SpeechError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

// The model check decodes its made-up audio with a session's decoder: with Debian's model, the
// live pass hears speech in it and the whole-utterance pass decodes frames of it, so that what
// fails in either pass of a session fails in the check.
TEST(PocketSphinxEngine, TheCheckAudioReachesBothPasses) {
  // The installed model in the same order as in damagedModel: acoustic model folder, dictionary,
  // language model.
  const ModelFiles files{
      kModel + "en-us", kModel + "cmudict-en-us.dict", kModel + "en-us.lm.bin", {}};
  silenceLibraryLog();
  // The decoder and the language model are each built from a config of their own, made the same
  // way; the searches are set only once both exist.
  ConfigHandle config = sessionDecoderConfig(files, files.dictionary);
  ASSERT_TRUE(config);
  DecoderHandle decoder(ps_init(config.get()));
  ASSERT_TRUE(decoder);
  ConfigHandle languageModelConfig = sessionDecoderConfig(files, files.dictionary);
  const LanguageModel model = readLanguageModel(files.languageModel, languageModelConfig.get());
  ASSERT_TRUE(model.model);
  ASSERT_TRUE(setSessionSearches(decoder.get(), config.get(), model.model.get()));
  // The installed model's feature settings raise no problem.
  EXPECT_EQ(featureSettingsProblem(decoder.get()), std::nullopt);
  const std::vector<std::int16_t> audio = trialAudio(kRate);
  // 24000 samples are 1.5 s at 16000 Hz, and two calls give the same samples.
  EXPECT_EQ(audio.size(), 24000u);
  EXPECT_EQ(audio, trialAudio(kRate));
  // The live pass must hear speech and the whole-utterance pass must produce at least one final
  // segment.
  const TrialDecode trial = runTrialDecode(decoder.get(), audio, kRate);
  EXPECT_TRUE(trial.heardSpeech);
  EXPECT_GT(trial.finalSegments, 0u);
}

// The recognizer runs at the rate of the model's feat.params: another rate is refused before the
// model is loaded, and so is a model of a rate the recognizer does not run at.
TEST(PocketSphinxEngine, PreparationFollowsTheRateOfTheModel) {
  // Each case appends its settings to the installed feat.params, so the last -samprate given is
  // the one added.
  const std::string params = readFileBytes(kModel + "en-us/feat.params");
  auto format = [](double rate) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, rate, 1, false);
  };
  struct Case {
    std::string added;  // to feat.params
    AVAudioFormat format;
    // Only the start of the error text is compared, so descriptions may go on after it.
    std::string error;  // the description, from its start; empty: prepared
  };
  // A model rate that differs from the format asked for is refused naming the model's rate; a rate
  // the recognizer does not run at, or one that is not a number, makes the model unusable.
  const std::vector<Case> cases = {
      {"", recognizerFormat(), ""},
      {"-samprate 16000\n", recognizerFormat(), ""},
      {"-samprate 8000\n-nfft 256\n", recognizerFormat(),
       "The speech recognizer takes 8000 Hz 16-bit integer mono audio for the en-US speech "
       "model, not the format asked for"},
      {"-samprate 96000\n", format(96000),
       "The en-US speech model cannot be used: the acoustic model is for 96000 Hz audio"},
      {"-samprate fast\n", recognizerFormat(),
       "The en-US speech model cannot be used: the acoustic model's feat.params gives the "
       "sample rate \"fast\""},
  };
  for (const Case& c : cases) {
    DamagedModel model = damagedModel({{"am/feat.params", params + c.added}});
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", TranscriptionOptions{},
                                                           ReportingOptions{}, AttributeOptions{});
    auto analyzer = makePocketSphinxAnalyzer(
        transcriber, [&](const std::string&) { return std::optional<ModelFiles>(model.files); });
    try {
      // Either this succeeds and the case expects no error, or it throws and the catch below
      // checks the text.
      analyzer->prepareToAnalyze(c.format);
      EXPECT_EQ(c.error, "") << c.added;
      // Loaded once: prepared again, the model's rate still decides.
      analyzer->prepareToAnalyze(c.format);
      try {
        // After a 16000 Hz model is loaded, 8000 Hz is refused with the loaded model's rate in the
        // message.
        analyzer->prepareToAnalyze(format(8000));
        ADD_FAILURE() << c.added << ": 8000 Hz taken by a loaded 16000 Hz model";
      } catch (const SpeechError& again) {
        EXPECT_STREQ(again.what(),
                     "The speech recognizer takes 16000 Hz 16-bit integer mono audio for the "
                     "en-US speech model, not the format asked for");
      }
    } catch (const SpeechError& error) {
      // Compares the description's beginning with the expected text; the next check fails a case
      // that expected success but threw.
      EXPECT_EQ(std::string(error.what()).substr(0, c.error.size()), c.error) << c.added;
      EXPECT_NE(c.error, "") << c.added << ": " << error.what();
    }
  }
}

// Recognises the phrase with the model's files and returns the final text.
std::string finalTextWith(const ModelFiles& files) {
  auto transcriber = std::make_shared<SpeechTranscriber>("en-US", TranscriptionOptions{},
                                                         ReportingOptions{}, AttributeOptions{});
  auto analyzer = makePocketSphinxAnalyzer(
      transcriber, [&](const std::string&) { return std::optional<ModelFiles>(files); });
  analyzer->prepareToAnalyze(recognizerFormat());
  auto input = std::make_shared<AnalyzerInputSequence>();
  analyzer->start(input);
  const auto audio = goForward();
  // The whole phrase is one buffer, and the input is finished before finalizing.
  input->yield(AnalyzerInput(bufferOf(audio.data(), audio.size())));
  input->finish();
  analyzer->finalizeAndFinishThroughEndOfInput();
  std::string text;
  while (auto result = transcriber->results->next()) text += result->plainText();
  return text;
}

// XDG_DATA_HOME points at an empty folder for the test, so derived dictionaries are written there.
TEST(PocketSphinxEngine, AChangedDictionaryGetsItsOwnDerivedDictionary) {
  const TempDir dataHome;
  ScopedEnvironment xdg("XDG_DATA_HOME", dataHome.path());
  // The dictionary link is replaced by a copy of the installed dictionary, so it can be appended
  // to below.
  DamagedModel model = damagedModel({{"dict", readFileBytes(kModel + "cmudict-en-us.dict")}});
  const std::optional<std::string> before = derivedDictionaryPath(model.files);
  ASSERT_TRUE(before);
  EXPECT_TRUE(hasWord(finalTextWith(model.files), "forward"));
  ASSERT_TRUE(readDerivedDictionary(*before));
  // Before the change, the derived dictionary has no "meters(9)" entry.
  EXPECT_EQ(readDerivedDictionary(*before)->find("meters(9)"), std::string::npos);

  // One more pronunciation of a word the language model knows, one of a word it does not.
  writeFileBytes(model.files.dictionary,
                 readFileBytes(model.files.dictionary) + "meters(9) M IY T ER Z\nqqqzzz K Y UW\n");
  // The derived dictionary's path changes with the dictionary's contents, so the appended entries
  // give a new path.
  const std::optional<std::string> after = derivedDictionaryPath(model.files);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  EXPECT_TRUE(hasWord(finalTextWith(model.files), "forward"));
  const std::optional<std::string> rebuilt = readDerivedDictionary(*after);
  ASSERT_TRUE(rebuilt);
  // The new pronunciation of a word the language model knows is kept in the rebuilt dictionary;
  // the unknown word qqqzzz is left out.
  EXPECT_NE(rebuilt->find("\nmeters(9) M IY T ER Z\n"), std::string::npos);
  EXPECT_EQ(rebuilt->find("qqqzzz"), std::string::npos);
}

// A wrong rate, a float format or two channels are refused naming the 16000 Hz the recognizer
// takes; an unknown locale is refused naming the locale.
TEST(PocketSphinxEngine, UnsupportedFormatsAndMissingModelsThrow) {
  struct Case {
    std::string locale;
    AVAudioFormat format;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"en-US", *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 8000, 1, false),
       "16000 Hz"},
      {"en-US", *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false),
       "16000 Hz"},
      {"en-US", *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 2, true),
       "16000 Hz"},
      {"xx-XX", recognizerFormat(), "xx-XX"},
  };
  for (const Case& c : cases) {
    auto transcriber = std::make_shared<SpeechTranscriber>(c.locale, TranscriptionOptions{},
                                                           ReportingOptions{}, AttributeOptions{});
    // The engine's own analyzer uses its own model lookup, unlike the damaged-model tests above.
    auto analyzer = makePocketSphinxEngine()->makeAnalyzer(transcriber);
    try {
      analyzer->prepareToAnalyze(c.format);
      ADD_FAILURE() << c.locale << " " << c.format.sampleRate() << ": no error";
    } catch (const SpeechError& error) {
      // Only a substring of the message is required, so its exact wording can differ between the
      // cases.
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quillmor_speech
