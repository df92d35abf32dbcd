/*
 * Implements a fake speech engine whose answers come from a parsed JSON scenario: parseScenario
 * builds a Scenario, which a Script shares through shared_ptr among the engine, each installation
 * request and each analyzer. Each engine operation first logs its name to the Recorder, then looks
 * up its scripted Operation and sleeps, throws or succeeds as that Operation says. An analyzer's
 * start launches a worker thread that pulls input buffers, records them and delivers scripted
 * results once their buffer counts are reached. Finalisation joins that worker before delivering
 * the remaining results and finishing the results sequence. The Recorder keeps all of this as JSON
 * under one mutex and rewrites the file whole on calls, sets and explicit writes.
 */
#include "support/scripted_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillmor_speech {

namespace {

using nlohmann::json;

// fail throws the engine's own SpeechError; the other throwing actions stand for failures that
// no engine promises (a broken invariant, memory running out, a foreign exception type).
enum class Action { succeed, none, fail, throwLogicError, throwBadAlloc, throwInteger };

// One operation's script: how it ends, the text given to the errors that take one, and a pause in
// milliseconds before acting. A default-constructed Operation succeeds at once.
struct Operation {
  Action action = Action::succeed;
  std::string description;
  int waitMs = 0;
};

// A result to deliver and when: with afterBuffers the worker sends it once that many buffers have
// been recorded; without it, only finalisation does.
struct ScriptedResult {
  SpeechTranscriptionResult result;
  std::optional<std::size_t> afterBuffers;  // nothing: at finalisation
};

// Fails the results sequence when the number of delivered results equals afterResults. The check
// runs before the first delivery and after each one, so afterResults 0 fails the sequence before
// any result goes out.
struct ResultFailure {
  std::size_t afterResults = 0;
  std::string description;
};

// After parsing, statuses is the only part that changes (a finished installation writes it), and
// each result is moved out when it is delivered.
struct Scenario {
  bool available = true;
  std::map<std::string, AssetInventoryStatus> statuses;
  AssetInventoryStatus defaultStatus = AssetInventoryStatus::unsupported;
  std::map<std::string, Operation> operations;
  std::optional<AVAudioFormat> format;
  std::vector<ScriptedResult> results;
  std::optional<ResultFailure> failResults;
  std::string recordPath;
  bool sampleDigest = false;
};

// "supported" and "downloadable" give the same status. Any other unknown word throws
// invalid_argument, which makeScriptedEngine lets through as is because it rewraps only JSON
// exceptions.
AssetInventoryStatus parseStatus(const std::string& word) {
  if (word == "unsupported") return AssetInventoryStatus::unsupported;
  if (word == "supported" || word == "downloadable") return AssetInventoryStatus::supported;
  if (word == "downloading") return AssetInventoryStatus::downloading;
  if (word == "installed") return AssetInventoryStatus::installed;
  if (word == "other") return AssetInventoryStatus::other;
  throw std::invalid_argument("unknown status \"" + word + "\"");
}

// Missing keys take defaults: no "do" means succeed, no description gives "scripted failure" and
// no waitMs gives 0. The scenario word "throw" maps to Action::fail, the action that throws
// SpeechError.
Operation parseOperation(const json& value) {
  Operation operation;
  const std::string action = value.value("do", std::string("succeed"));
  if (action == "succeed") {
    operation.action = Action::succeed;
  } else if (action == "none") {
    operation.action = Action::none;
  } else if (action == "throw") {
    operation.action = Action::fail;
  } else if (action == "throwLogicError") {
    operation.action = Action::throwLogicError;
  } else if (action == "throwBadAlloc") {
    operation.action = Action::throwBadAlloc;
  } else if (action == "throwInteger") {
    operation.action = Action::throwInteger;
  } else {
    throw std::invalid_argument("unknown operation action \"" + action + "\"");
  }
  operation.description = value.value("description", std::string("scripted failure"));
  operation.waitMs = value.value("waitMs", 0);
  return operation;
}

// Serves times and confidences alike. A JSON number is taken as it is, and only the strings "nan",
// "inf" and "-inf" give the non-finite values that JSON numbers cannot hold. Any other string
// throws invalid_argument, and a value that is neither string nor number throws a json type error
// from get.
double parseSeconds(const json& value) {
  if (value.is_number()) return value.get<double>();
  const std::string text = value.get<std::string>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  throw std::invalid_argument("not a time: \"" + text + "\"");
}

// Each missing field takes its default from the calls below. When AVAudioFormat::make gives
// nothing, the result is invalid_argument quoting the JSON.
AVAudioFormat parseFormat(const json& value) {
  std::optional<AVAudioFormat> format =
      AVAudioFormat::make(static_cast<AVAudioCommonFormat>(value.value("commonFormat", 3)),
                          value.value("sampleRate", 16000.0), value.value("channels", 1u),
                          value.value("interleaved", false));
  if (!format) throw std::invalid_argument("unusable format " + value.dump());
  return *format;
}

// Uses the same four keys that parseFormat reads. buffer() depends on JSON equality of these
// objects to keep the formats list distinct.
json formatJson(const AVAudioFormat& format) {
  return {{"commonFormat", static_cast<int>(format.commonFormat())},
          {"sampleRate", format.sampleRate()},
          {"channels", format.channelCount()},
          {"interleaved", format.isInterleaved()}};
}

// Concatenates text `times` times, so ("ab", 3) gives "ababab" and a count of 0 gives an empty
// string.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Absent keys keep the Scenario defaults. JSON type mismatches throw nlohmann exceptions, which
// makeScriptedEngine turns into invalid_argument.
Scenario parseScenario(const json& value) {
  if (!value.is_object()) throw std::invalid_argument("the scenario is not a JSON object");
  Scenario scenario;
  scenario.available = value.value("available", true);
  if (value.contains("statuses")) {
    for (const auto& [locale, word] : value.at("statuses").items()) {
      scenario.statuses[locale] = parseStatus(word.get<std::string>());
    }
  }
  scenario.defaultStatus = parseStatus(value.value("defaultStatus", std::string("unsupported")));
  if (value.contains("operations")) {
    for (const auto& [name, operation] : value.at("operations").items()) {
      scenario.operations[name] = parseOperation(operation);
    }
  }
  // There are three cases. An absent key gives the built-in 16000 Hz mono int16 format; an
  // explicit null leaves format empty, so bestAvailableAudioFormat gives nothing; any other value
  // is parsed.
  if (!value.contains("format")) {
    scenario.format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false);
  } else if (!value.at("format").is_null()) {
    scenario.format = parseFormat(value.at("format"));
  }
  // Results keep scenario order. Each run's text is repeated "repeat" times, for example
  // {"text":"ab","repeat":3} gives "ababab", and confidence is optional. start and duration
  // default to 0 and isFinal to true.
  for (const json& item : value.value("results", json::array())) {
    ScriptedResult scripted;
    for (const json& run : item.value("runs", json::array())) {
      TextRun textRun{repeated(run.value("text", std::string()), run.value("repeat", 1u)),
                      std::nullopt};
      if (run.contains("confidence")) textRun.confidence = parseSeconds(run.at("confidence"));
      scripted.result.text.push_back(std::move(textRun));
    }
    scripted.result.range.start.seconds = parseSeconds(item.value("start", json(0.0)));
    scripted.result.range.duration.seconds = parseSeconds(item.value("duration", json(0.0)));
    scripted.result.isFinal = item.value("isFinal", true);
    if (item.contains("afterBuffers")) {
      scripted.afterBuffers = item.at("afterBuffers").get<std::size_t>();
    }
    scenario.results.push_back(std::move(scripted));
  }
  if (value.contains("failResults")) {
    const json& failure = value.at("failResults");
    scenario.failResults = ResultFailure{failure.value("afterResults", std::size_t{0}),
                                         failure.value("description", std::string("scripted "
                                                                                  "failure"))};
  }
  // An empty record path turns off both file writing and sample collection in the Recorder.
  scenario.recordPath = value.value("record", std::string());
  scenario.sampleDigest = value.value("sampleDigest", false);
  return scenario;
}

// What the engine was asked and given, shared by the engine, its analyzers and their workers.
class Recorder {
 public:
  // Every key starts at its empty value, so a record written before any buffer arrives already has
  // its full shape.
  Recorder(std::string path, bool digest) : path_(std::move(path)), digest_(digest) {
    record_ = {{"calls", json::array()},
               {"transcriber", nullptr},
               {"preparedFormat", nullptr},
               {"buffers", 0},
               {"frames", 0},
               {"mostStatusesAtOnce", 0},
               {"formats", json::array()},
               {"samples", json::array()}};
  }

  // Appends the call and rewrites the file at once, so a process that ends right after the call
  // still shows it in the record.
  void call(const std::string& name) {
    MutexLock lock(mutex_);
    record_["calls"].push_back(name);
    writeLocked();
  }

  void set(const std::string& key, json value) {
    MutexLock lock(mutex_);
    record_[key] = std::move(value);
    writeLocked();
  }

  // Per buffer; written out with the next call() or write().
  void buffer(const AVAudioPCMBuffer& buffer) {
    MutexLock lock(mutex_);
    // Counts every buffer and its frames, including buffers whose samples are not int16 and so are
    // not kept.
    record_["buffers"] = record_["buffers"].get<std::size_t>() + 1;
    record_["frames"] = record_["frames"].get<std::size_t>() + buffer.frameLength();
    json format = formatJson(buffer.format());
    json& formats = record_["formats"];
    // A linear search keeps the formats in order of first arrival; formats compare as JSON
    // objects.
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
      formats.push_back(format);
    }
    // Samples are kept only when there is a record to write them to, so that long streams
    // (benchmarks) do not pile them up in memory.
    const std::int16_t* const* channels = path_.empty() ? nullptr : buffer.int16ChannelData();
    // Only channel 0 is kept. In interleaved data channels[0] holds every channel in turn, so the
    // stride is the channel count; for 2 channels, frame i is read at index 2i. In non-interleaved
    // data, channel 0 is contiguous.
    if (channels) {
      json& samples = record_["samples"];
      const std::uint32_t step =
          buffer.format().isInterleaved() ? buffer.format().channelCount() : 1;
      for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
        const std::int16_t sample = channels[0][i * step];
        if (!digest_) {
          samples.push_back(sample);
          continue;
        }
        // Feeds the sample's two bytes, low byte first, into the running hash: XOR, then multiply.
        // The hash carries over from one buffer to the next, so the digest covers every sample
        // since the start.
        for (int byte = 0; byte < 2; ++byte) {
          sampleHash_ =
              (sampleHash_ ^ ((static_cast<std::uint16_t>(sample) >> (8 * byte)) & 0xFF)) *
              0x100000001b3ULL;
        }
      }
      // The digest is replaced after each buffer as 16 zero-padded hex digits.
      if (digest_) {
        std::ostringstream hex;
        hex << std::hex << std::setw(16) << std::setfill('0') << sampleHash_;
        record_["sampleDigest"] = hex.str();
      }
    }
  }

  void write() {
    MutexLock lock(mutex_);
    writeLocked();
  }

 private:
  void writeLocked() {
    if (path_.empty()) return;
    // Written whole beside the record, then renamed over it: the process may end from another
    // thread at any moment (a fatal line), and a reader must then find the last whole record,
    // never a truncated one.
    const std::string partial = path_ + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << record_.dump() << '\n';
      out.close();
      // If the file cannot be opened or written, the function returns before the rename and the
      // previous record stays in place.
      if (!out) return;
    }
    std::rename(partial.c_str(), path_.c_str());
  }

  const std::string path_;
  const bool digest_;
  Mutex mutex_;
  json record_ GUARDED_BY(mutex_);
  std::uint64_t sampleHash_ GUARDED_BY(mutex_) = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
};

// What the engine's objects share: the scenario (read only, except statuses) and the record.
struct Script {
  // recorder is built from scenario's fields after scenario has been moved in. This works only
  // because scenario is declared before recorder.
  explicit Script(Scenario s)
      : scenario(std::move(s)), recorder(scenario.recordPath, scenario.sampleDigest) {}

  // An operation the scenario does not name gets a default Operation, which succeeds at once. The
  // result is a copy, so callers may change it.
  Operation operation(const std::string& name) const {
    auto found = scenario.operations.find(name);
    return found == scenario.operations.end() ? Operation{} : found->second;
  }

  Scenario scenario;
  Recorder recorder;
  // Guards scenario.statuses, which an installation changes, and the two counts below.
  std::mutex statusMutex;
  int statusesInProgress = 0;  // status queries begun and not yet answered
  int mostStatusesAtOnce = 0;
};

// Throws what the operation is to throw that is not the engine's own error.
void throwIfUnexpected(const Operation& operation) {
  switch (operation.action) {
    case Action::throwLogicError:
      throw std::logic_error(operation.description);
    case Action::throwBadAlloc:
      throw std::bad_alloc();
    case Action::throwInteger:
      throw 7;
    // succeed, none and fail fall through here; perform is the one that throws for fail.
    default:
      break;
  }
}

// Sleeps the operation's wait; then throws what an operation that never fails may still throw.
void waitFor(const Operation& operation) {
  // Operations that call only waitFor (isAvailable, status, bestAvailableAudioFormat) never throw
  // SpeechError, so a scripted fail acts like succeed for them.
  if (operation.waitMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(operation.waitMs));
  }
  throwIfUnexpected(operation);
}

// Sleeps the operation's wait, then throws when it is to fail; gives whether it gives something.
bool perform(const Operation& operation) {
  waitFor(operation);
  if (operation.action == Action::fail) throw SpeechError(operation.description);
  // none returns false without throwing; callers take false to mean there is nothing to give.
  return operation.action == Action::succeed;
}

// Installs assets for one locale. On success it marks that locale installed in the shared
// statuses, so later status() calls on the engine see the change.
class ScriptedInstallation : public AssetInstallationRequest {
 public:
  ScriptedInstallation(std::shared_ptr<Script> script, std::string locale)
      : script_(std::move(script)), locale_(std::move(locale)) {}

  // The operation's wait ends early at cancel(), which then throws SpeechError "cancelled".
  void downloadAndInstall() override {
    script_->recorder.call("downloadAndInstall");
    Operation operation = script_->operation("downloadAndInstall");
    {
      std::unique_lock lock(cancelMutex_);
      // With the predicate, wait_for returns true when cancelled_ is set during the wait or was
      // already set. It does so even when waitMs is 0, so a cancel that comes before this call
      // throws at once.
      if (cancelChanged_.wait_for(lock, std::chrono::milliseconds(operation.waitMs),
                                  [&] { return cancelled_; })) {
        throw SpeechError("cancelled");
      }
    }
    // The wait has already been served here, so it is cleared; otherwise perform would sleep it a
    // second time.
    operation.waitMs = 0;
    perform(operation);
    // statusMutex keeps this write from racing a concurrent status() read.
    std::lock_guard lock(script_->statusMutex);
    script_->scenario.statuses[locale_] = AssetInventoryStatus::installed;
  }

  void cancel() override {
    script_->recorder.call("cancel");
    std::lock_guard lock(cancelMutex_);
    cancelled_ = true;
    // Wakes a waiting downloadAndInstall, whose predicate now holds.
    cancelChanged_.notify_all();
  }

 private:
  std::shared_ptr<Script> script_;
  std::string locale_;
  std::mutex cancelMutex_;
  std::condition_variable cancelChanged_;
  bool cancelled_ = false;
};

// Runs one transcriber's analysis. The worker thread and then finalisation deliver scripted
// results into the transcriber's results sequence in order, sharing the index next_.
class ScriptedAnalyzer : public SpeechAnalyzer {
 public:
  ScriptedAnalyzer(std::shared_ptr<Script> script, std::shared_ptr<SpeechTranscriber> transcriber)
      : script_(std::move(script)), transcriber_(std::move(transcriber)) {}

  // If finalisation never joined the worker, finishing the input ends the worker's next() loop so
  // the join can return. The results sequence is finished here whether or not finalisation ran.
  ~ScriptedAnalyzer() override {
    if (worker_.joinable()) {
      input_->finish();
      worker_.join();
    }
    transcriber_->results->finish();
  }

  // The format is recorded before perform, so it appears in the record even when the operation
  // throws.
  void prepareToAnalyze(const AVAudioFormat& format) override {
    script_->recorder.call("prepareToAnalyze");
    script_->recorder.set("preparedFormat", formatJson(format));
    perform(script_->operation("prepareToAnalyze"));
  }

  // perform runs before the input is taken, so a failing start leaves no worker and the destructor
  // skips the join. The worker captures this, so the analyzer must stay alive until the worker is
  // joined, which the destructor or finalisation does.
  void start(std::shared_ptr<AnalyzerInputSequence> inputSequence) override {
    script_->recorder.call("start");
    perform(script_->operation("start"));
    input_ = std::move(inputSequence);
    worker_ = std::thread([this] { consume(); });
  }

  void finalizeAndFinishThroughEndOfInput() override {
    script_->recorder.call("finalize");
    const Operation operation = script_->operation("finalize");
    // Only the wait happens first. The scripted throw comes after the worker is joined and the
    // record written, so the record is complete even when finalisation fails.
    if (operation.waitMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(operation.waitMs));
    }
    // Finishing the input ends the worker's loop; after the join, next_ belongs to this thread
    // alone.
    if (worker_.joinable()) {
      input_->finish();
      worker_.join();
    }
    script_->recorder.write();
    // A failed finalisation leaves the results open: the program ends on it.
    throwIfUnexpected(operation);
    if (operation.action == Action::fail) throw SpeechError(operation.description);
    // Checks for a failure due at the current count even when no result remains, then sends each
    // remaining result, checking again after each.
    failIfDue();
    while (next_ < script_->scenario.results.size()) deliverNext();
    transcriber_->results->finish();
  }

 private:
  // The worker: takes inputs until the end of the input, delivering what is due.
  void consume() {
    // Results with afterBuffers 0 go out before the first input is read.
    deliverDue(0);
    std::size_t buffers = 0;
    while (std::optional<AnalyzerInput> input = input_->next()) {
      // Inputs without a buffer are skipped and do not count toward afterBuffers.
      if (!input->buffer) continue;
      script_->recorder.buffer(*input->buffer);
      // Buffers are counted from 1, so a result with afterBuffers 2 goes out right after the
      // second buffer is recorded.
      deliverDue(++buffers);
    }
    // buffer() never writes the file itself, so this write puts the final counts and samples on
    // disk once the input ends.
    script_->recorder.write();
  }

  // Delivery stops at the first result that has no afterBuffers or is due later, so scenario order
  // holds. With results at afterBuffers 3 then 1, nothing goes out after buffer 1, and both go out
  // after buffer 3.
  void deliverDue(std::size_t buffers) {
    const auto& results = script_->scenario.results;
    failIfDue();
    while (next_ < results.size() && results[next_].afterBuffers &&
           *results[next_].afterBuffers <= buffers) {
      deliverNext();
    }
  }

  void deliverNext() {
    // Each result is delivered once: it moves to the sequence rather than being copied.
    transcriber_->results->deliver(std::move(script_->scenario.results[next_].result));
    // The increment comes before failIfDue, so afterResults counts delivered results: afterResults
    // 1 fails the sequence right after the first delivery.
    ++next_;
    failIfDue();
  }

  void failIfDue() {
    const auto& failure = script_->scenario.failResults;
    if (failure && failure->afterResults == next_)
      transcriber_->results->fail(failure->description);
  }

  std::shared_ptr<Script> script_;
  std::shared_ptr<SpeechTranscriber> transcriber_;
  std::shared_ptr<AnalyzerInputSequence> input_;
  std::thread worker_;
  // The next result to deliver: the worker's while it runs, finalisation's after the join.
  std::size_t next_ = 0;
};

// Owns the Script through shared_ptr and passes it to every installation request and analyzer it
// makes, so those objects share the engine's statuses and record.
class ScriptedEngine : public SpeechEngine {
 public:
  explicit ScriptedEngine(Scenario scenario)
      : script_(std::make_shared<Script>(std::move(scenario))) {}

  // Only waitFor applies here: the answer always comes from the scenario's "available", and
  // "throw" or "none" do not change it.
  bool isAvailable() override {
    script_->recorder.call("isAvailable");
    waitFor(script_->operation("isAvailable"));
    return script_->scenario.available;
  }

  // Counts the status queries in flight to record the peak. The count rises before the scripted
  // wait and falls when Answered is destroyed, whether the function returns or waitFor throws.
  AssetInventoryStatus status(const SpeechTranscriber& transcriber) override {
    script_->recorder.call("status " + transcriber.locale);
    int atOnce = 0;
    {
      std::lock_guard lock(script_->statusMutex);
      atOnce = ++script_->statusesInProgress;
      script_->mostStatusesAtOnce = std::max(script_->mostStatusesAtOnce, atOnce);
      // The running peak, not this call's own count, is what goes to the record.
      atOnce = script_->mostStatusesAtOnce;
    }
    script_->recorder.set("mostStatusesAtOnce", atOnce);
    // Answered (or failed) from here on.
    struct Answered {
      Script& script;
      ~Answered() {
        std::lock_guard lock(script.statusMutex);
        --script.statusesInProgress;
      }
    } answered{*script_};
    waitFor(script_->operation("status"));
    // Read under statusMutex because a finishing installation may write statuses at the same time;
    // locales that are not listed get defaultStatus.
    std::lock_guard lock(script_->statusMutex);
    auto found = script_->scenario.statuses.find(transcriber.locale);
    return found == script_->scenario.statuses.end() ? script_->scenario.defaultStatus
                                                     : found->second;
  }

  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const SpeechTranscriber& transcriber) override {
    script_->recorder.call("assetInstallationRequest " + transcriber.locale);
    // none gives nullptr, meaning there is nothing to install, and fail throws SpeechError.
    if (!perform(script_->operation("assetInstallationRequest"))) return nullptr;
    return std::make_unique<ScriptedInstallation>(script_, transcriber.locale);
  }

  std::optional<AVAudioFormat> bestAvailableAudioFormat(
      const SpeechTranscriber& transcriber) override {
    script_->recorder.call("bestAvailableAudioFormat " + transcriber.locale);
    const Operation operation = script_->operation("bestAvailableAudioFormat");
    waitFor(operation);
    // none gives no format. Otherwise the scenario's format is returned, and it is itself empty
    // when the scenario set "format" to null.
    if (operation.action == Action::none) return std::nullopt;
    return script_->scenario.format;
  }

  std::unique_ptr<SpeechAnalyzer> makeAnalyzer(
      std::shared_ptr<SpeechTranscriber> transcriber) override {
    // The transcriber's options are recorded before the call name, so the "transcriber" key is
    // already filled when the makeAnalyzer call appears.
    script_->recorder.set(
        "transcriber",
        {{"locale", transcriber->locale},
         {"volatileResults", transcriber->reportingOptions.volatileResults},
         {"transcriptionConfidence", transcriber->attributeOptions.transcriptionConfidence}});
    script_->recorder.call("makeAnalyzer " + transcriber->locale);
    return std::make_unique<ScriptedAnalyzer>(script_, std::move(transcriber));
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace

// Only nlohmann exceptions are rewrapped; the invalid_argument errors thrown by the parse helpers
// pass through unchanged.
std::unique_ptr<SpeechEngine> makeScriptedEngine(const nlohmann::json& scenario) {
  try {
    return std::make_unique<ScriptedEngine>(parseScenario(scenario));
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("malformed scenario: ") + error.what());
  }
}

// Reads the whole file into memory first, so that a parse failure comes as an nlohmann exception,
// which is turned into invalid_argument naming the path.
nlohmann::json readScenarioFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::invalid_argument("cannot read the scenario file " + path);
  std::stringstream text;
  text << file.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument("the scenario file " + path + " is not JSON: " + error.what());
  }
}

}  // namespace quillmor_speech
