// serve through the test binary with the scripted engine: exact output bytes and exit status as
// the host sees them.
#include <gtest/gtest.h>

#include "serve/audio_ingest.h"
#include "support/serve_harness.h"

namespace quillmor_speech {
namespace {

using nlohmann::json;

// The exact closing line of every session that ends normally; the tests compare whole output
// bytes, so the serializer's key order and spacing matter.
const std::string kDone = "{\"type\":\"done\"}\n";
// Every malformed or missing start frame in the setup table gets this one line, whatever was wrong
// with the frame.
const std::string kBadStart =
    "{\"code\":\"bad_start\",\"message\":\"第一帧必须是 start\",\"type\":\"error\"}\n";

// Builds an error line with its keys in the order the binary writes them (code, message, type).
// The message goes in unescaped, so a caller must pass it already in output form, as
// kThrownMessage does with its escaped slash.
std::string errorLine(const std::string& code, const std::string& message) {
  return "{\"code\":\"" + code + "\",\"message\":\"" + message + "\",\"type\":\"error\"}\n";
}

// A scenario in which the given locale reports the status "installed", so a session goes straight
// to recognition with no status line and no download.
json installed(const std::string& locale = "en-US") {
  return {{"statuses", {{locale, "installed"}}}};
}

// Takes the scenario by value and returns the copy with one named engine operation scripted,
// leaving the caller's scenario unchanged.
json withOperation(json scenario, const std::string& operation, json behaviour) {
  scenario["operations"][operation] = std::move(behaviour);
  return scenario;
}

// The scripted engine throws with this description; the slash is there to show how it comes out in
// the error message.
const json kThrow = {{"do", "throw"}, {"description", "engine says no/never"}};
// kThrow's description as it appears in the output: the binary escapes "/" as "\/" inside JSON
// strings.
const std::string kThrownMessage = "engine says no\\/never";
// Failures that no engine promises: a broken invariant, memory running out, a foreign type.
const json kLogicError = {{"do", "throwLogicError"}, {"description", "engine says no/never"}};
// Scripts a std::bad_alloc; no description is given because the binary writes its own fixed
// out-of-memory message, kOutOfMemory.
const json kBadAlloc = {{"do", "throwBadAlloc"}};
// Scripts a throw of a non-exception type; the session reports it with the generic message
// kUnexpected.
const json kInteger = {{"do", "throwInteger"}};
const std::string kOutOfMemory = "申请不到内存";
const std::string kUnexpected = "发生了意外错误";

// One row of the setup table: input is the whole of stdin, out the exact expected stdout, and
// status the exit status the process must reach on its own.
struct SessionCase {
  const char* name;
  json scenario;
  std::string input;
  std::string out;
  int status;
};

// Covers everything before and around recognition: availability, the start frame's validation,
// locale status and installation, and engine operations that fail with each kind of exception. In
// every failing row the error line is the only or last output, with no done line and exit status
// 1.
TEST(Serve, SetupTable) {
  // startFrame builds a frame of type 1 whose payload is the JSON of its argument.
  const std::string startEn = startFrame({{"locale", "en-US"}});
  // A frame of type 3 with an empty payload; the session treats it as the end of audio.
  const std::string end = frameBytes(3);
  const std::vector<SessionCase> cases = {
      {"recognition unavailable, nothing read",
       {{"available", false}},
       startEn + end,
       errorLine("unsupported", "此 Mac 不支持本机语音识别"),
       1},
      {"unavailable with stdin closed at once",
       {{"available", false}},
       "",
       errorLine("unsupported", "此 Mac 不支持本机语音识别"),
       1},
      {"stdin closed at once", installed(), "", kBadStart, 1},
      {"first frame is audio", installed(), audioFrame({1, 2}) + startEn, kBadStart, 1},
      {"first frame of type 0", installed(), frameBytes(0, "{\"locale\":\"en-US\"}"), kBadStart, 1},
      {"first frame of type 3", installed(), end, kBadStart, 1},
      {"start payload not JSON", installed(), frameBytes(1, "locale=en-US"), kBadStart, 1},
      {"start payload, NUL, garbage", installed(),
       frameBytes(1, std::string("{\"locale\":\"en-US\"}\0{\"x\":1}", 26)) + end, kBadStart, 1},
      {"start payload, one NUL", installed(),
       frameBytes(1, std::string("{\"locale\":\"en-US\"}\0", 19)) + end, kBadStart, 1},
      {"start payload, a second value", installed(),
       frameBytes(1, "{\"locale\":\"en-US\"} {\"x\":1}") + end, kBadStart, 1},
      {"start payload, a control byte", installed(),
       frameBytes(1, "{\"locale\":\"en-US\"}\x01") + end, kBadStart, 1},
      {"start payload, white space around", installed(),
       frameBytes(1, " \t\r\n{\"locale\":\"en-US\"} \t\r\n") + end, kDone, 0},
      {"start payload without locale", installed(), startFrame({{"sampleRate", 16000}}), kBadStart,
       1},
      {"start frame truncated", installed(), startEn.substr(0, startEn.size() - 2), kBadStart, 1},
      {"sample rate zero", installed(), startFrame({{"locale", "en-US"}, {"sampleRate", 0}}) + end,
       kBadStart, 1},
      {"sample rate negative", installed(),
       startFrame({{"locale", "en-US"}, {"sampleRate", -16000}}) + end, kBadStart, 1},
      {"sample rate too small to convert", installed(),
       startFrame({{"locale", "en-US"}, {"sampleRate", 0.5}}) + end, kBadStart, 1},
      {"sample rate absurdly large", installed(),
       startFrame({{"locale", "en-US"}, {"sampleRate", 1e300}}) + end, kBadStart, 1},
      {"unsupported locale wins over install false",
       {{"statuses", {{"xx-YY", "unsupported"}}}},
       startFrame({{"locale", "xx-YY"}, {"install", false}}),
       errorLine("locale_unsupported", "本机不支持 xx-YY 识别"),
       1},
      {"installed with install false proceeds", installed(),
       startFrame({{"locale", "en-US"}, {"install", false}}) + end, kDone, 0},
      {"supported with install false",
       {{"statuses", {{"zh-CN", "supported"}}}},
       startFrame({{"locale", "zh-CN"}, {"install", false}}),
       errorLine("locale_not_installed", "zh-CN 语言包还没装"),
       1},
      {"downloading with install false",
       {{"statuses", {{"zh-CN", "downloading"}}}},
       startFrame({{"locale", "zh-CN"}, {"install", false}}),
       errorLine("locale_not_installed", "zh-CN 语言包还没装"),
       1},
      {"unknown status with install false",
       {{"statuses", {{"zh-CN", "other"}}}},
       startFrame({{"locale", "zh-CN"}, {"install", false}}),
       errorLine("locale_not_installed", "zh-CN 语言包还没装"),
       1},
      {"supported, install absent: status line then the session",
       {{"statuses", {{"zh-CN", "supported"}}}},
       startFrame({{"locale", "zh-CN"}}) + end,
       "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}\n" + kDone,
       0},
      {"downloading, install true: status line",
       {{"statuses", {{"zh_CN", "downloading"}}}},
       startFrame({{"locale", "zh_CN"}, {"install", true}}) + end,
       "{\"message\":\"正在下载 zh_CN 语音模型…\",\"type\":\"status\"}\n" + kDone,
       0},
      {"no installation request: no status line",
       withOperation({{"statuses", {{"zh-CN", "supported"}}}}, "assetInstallationRequest",
                     {{"do", "none"}}),
       startFrame({{"locale", "zh-CN"}}) + end, kDone, 0},
      {"installation request throws",
       withOperation({{"statuses", {{"zh-CN", "supported"}}}}, "assetInstallationRequest", kThrow),
       startFrame({{"locale", "zh-CN"}}) + end, errorLine("recognition_failed", kThrownMessage), 1},
      {"download throws after the status line",
       withOperation({{"statuses", {{"zh-CN", "supported"}}}}, "downloadAndInstall", kThrow),
       startFrame({{"locale", "zh-CN"}}) + end,
       "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}\n" +
           errorLine("recognition_failed", kThrownMessage),
       1},
      {"preparation throws", withOperation(installed(), "prepareToAnalyze", kThrow), startEn + end,
       errorLine("recognition_failed", kThrownMessage), 1},
      {"start throws", withOperation(installed(), "start", kThrow), startEn + end,
       errorLine("recognition_failed", kThrownMessage), 1},
      {"finalisation throws: no done", withOperation(installed(), "finalize", kThrow),
       startEn + audioFrame({1, 2, 3}) + end, errorLine("recognition_failed", kThrownMessage), 1},
      {"locale quoted as received, slash escaped",
       {{"statuses", {{"a/b", "unsupported"}}}},
       startFrame({{"locale", "a/b"}}),
       errorLine("locale_unsupported", "本机不支持 a\\/b 识别"),
       1},
      {"start then end of input", installed(), startEn, kDone, 0},
      {"availability check breaks an invariant",
       withOperation(installed(), "isAvailable", kLogicError), startEn + end,
       errorLine("recognition_failed", kThrownMessage), 1},
      {"status runs out of memory", withOperation(installed(), "status", kBadAlloc), startEn + end,
       errorLine("recognition_failed", kOutOfMemory), 1},
      {"installation request throws a foreign type",
       withOperation({{"statuses", {{"zh-CN", "supported"}}}}, "assetInstallationRequest",
                     kInteger),
       startFrame({{"locale", "zh-CN"}}) + end, errorLine("recognition_failed", kUnexpected), 1},
      {"download runs out of memory after the status line",
       withOperation({{"statuses", {{"zh-CN", "supported"}}}}, "downloadAndInstall", kBadAlloc),
       startFrame({{"locale", "zh-CN"}}) + end,
       "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}\n" +
           errorLine("recognition_failed", kOutOfMemory),
       1},
      {"no preferred format breaks an invariant",
       withOperation(installed(), "bestAvailableAudioFormat", kLogicError), startEn + end,
       errorLine("recognition_failed", kThrownMessage), 1},
      {"preparation runs out of memory", withOperation(installed(), "prepareToAnalyze", kBadAlloc),
       startEn + end, errorLine("recognition_failed", kOutOfMemory), 1},
      {"start breaks an invariant while the result task runs",
       withOperation(installed(), "start", kLogicError), startEn + audioFrame({1}) + end,
       errorLine("recognition_failed", kThrownMessage), 1},
      {"finalisation runs out of memory: no done",
       withOperation(installed(), "finalize", kBadAlloc), startEn + audioFrame({1, 2}) + end,
       errorLine("recognition_failed", kOutOfMemory), 1},
      {"finalisation throws a foreign type: no done",
       withOperation(installed(), "finalize", kInteger), startEn + audioFrame({1, 2}) + end,
       errorLine("recognition_failed", kUnexpected), 1},
  };
  // Each row runs a fresh process, so one row's engine record cannot leak into another.
  for (const SessionCase& c : cases) {
    // Labels any failure below with the row's name, because the loop makes every row report the
    // same source location.
    SCOPED_TRACE(c.name);
    SessionResult r = runScripted(c.scenario, c.input);
    EXPECT_EQ(r.run.out, c.out);
    // Checks that the process exited with the row's status by itself, rather than only comparing
    // the code.
    expectEndedByItself(r.run, c.status);
  }
}

// A "supported" locale with no install flag forces a download, so this run walks the longest path
// a successful session takes through the engine.
TEST(Serve, StatusLineComesBeforeTheDownloadAndTheTranscriberAsksForEverything) {
  SessionResult r = runScripted({{"statuses", {{"zh-CN", "supported"}}}},
                                startFrame({{"locale", "zh-CN"}}) + frameBytes(3));
  ASSERT_EQ(r.run.status, 0);
  // The scripted engine records each operation it is asked for, in order, with the locale appended
  // where the call takes one.
  json calls = r.record["calls"];
  // Availability and status come first, then the installation request and download, and only then
  // the format query, analyzer and analysis; finalize runs because the end frame arrives.
  std::vector<std::string> expected = {"isAvailable",
                                       "status zh-CN",
                                       "assetInstallationRequest zh-CN",
                                       "downloadAndInstall",
                                       "bestAvailableAudioFormat zh-CN",
                                       "makeAnalyzer zh-CN",
                                       "prepareToAnalyze",
                                       "start",
                                       "finalize"};
  EXPECT_EQ(calls.get<std::vector<std::string>>(), expected);
  // The transcriber is created for the locale exactly as received, asking for volatile (partial)
  // results and per-run confidence.
  EXPECT_EQ(
      r.record["transcriber"],
      json({{"locale", "zh-CN"}, {"volatileResults", true}, {"transcriptionConfidence", true}}));
}

TEST(Serve, NoPreferredFormatFallsBackToSixteenKilohertzInt16MonoDeinterleaved) {
  json scenario = installed();
  // A null format makes bestAvailableAudioFormat report no preference, so the session has to
  // choose a format of its own.
  scenario["format"] = nullptr;
  SessionResult r = runScripted(scenario, startFrame({{"locale", "en-US"}}) + frameBytes(3));
  ASSERT_EQ(r.run.out, kDone);
  // The fallback the session prepares with: commonFormat 3, 16000 Hz, one channel, not
  // interleaved.
  EXPECT_EQ(
      r.record["preparedFormat"],
      json(
          {{"commonFormat", 3}, {"sampleRate", 16000.0}, {"channels", 1}, {"interleaved", false}}));
}

// What the analyzer received: buffers counts the buffers handed to it, frames the sample frames
// across all of them, and samples every sample in arrival order.
struct AudioCase {
  const char* name;
  std::string audio;  // frames between the start frame and the end
  int buffers;
  int frames;
  std::vector<std::int16_t> samples;
};

TEST(Serve, AudioFramesReachTheAnalyzerUnconvertedWhenFormatsMatch) {
  // Worked cases. A 3-byte payload yields only the sample 5, and its odd byte 0x07 is not joined
  // to the next frame's bytes, so the next sample is 9. A 1-byte payload still produces a buffer
  // of zero frames, while an empty payload produces none. Frames of type 0, 4 and 255, and a
  // second start, are skipped, so only the two type 2 frames count. The extremes -32768 and 32767
  // arrive intact.
  const std::vector<AudioCase> cases = {
      {"no audio", "", 0, 0, {}},
      {"three samples", audioFrame({1, -2, 300}), 1, 3, {1, -2, 300}},
      {"odd last byte dropped, not carried",
       frameBytes(2, std::string("\x05\x00\x07", 3)) + audioFrame({9}),
       2,
       2,
       {5, 9}},
      {"one byte: a frame of zero samples", frameBytes(2, "\x01"), 1, 0, {}},
      {"empty payload ignored", frameBytes(2) + audioFrame({4}), 1, 1, {4}},
      {"other frame types ignored",
       audioFrame({1}) + frameBytes(0, "x") + startFrame({{"locale", "zh-CN"}}) +
           frameBytes(4, "yy") + frameBytes(255, std::string(3, '\x02')) + audioFrame({2}),
       2,
       2,
       {1, 2}},
      {"little-endian samples", audioFrame({-32768, 32767, 256}), 1, 3, {-32768, 32767, 256}},
  };
  for (const AudioCase& c : cases) {
    // No sampleRate is given, so the host's rate is taken to match the installed scenario's format
    // and no converter runs.
    SessionResult r =
        runScripted(installed(), startFrame({{"locale", "en-US"}}) + c.audio + frameBytes(3));
    EXPECT_EQ(r.run.out, kDone) << c.name;
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.record["buffers"], c.buffers) << c.name;
    EXPECT_EQ(r.record["frames"], c.frames) << c.name;
    EXPECT_EQ(r.record["samples"].get<std::vector<std::int16_t>>(), c.samples) << c.name;
  }
}

// The end frame's payload is ignored, and the session stops reading at that frame, leaving the
// rest of stdin in the pipe.
TEST(Serve, NothingAfterTheEndFrameIsRead) {
  const std::string after = audioFrame({7, 7}) + "trailing bytes";
  SessionResult r =
      runScriptedLeavingInput(installed(), startFrame({{"locale", "en-US"}}) + audioFrame({1}) +
                                               frameBytes(3, "ignored") + after);
  EXPECT_EQ(r.run.out, kDone);
  // unread holds what was still in stdin when the process ended; it must equal everything after
  // the end frame, byte for byte.
  EXPECT_EQ(r.unread, after);
  // Only the single sample before the end frame arrives; the {7, 7} frame after it never reaches
  // the analyzer.
  EXPECT_EQ(r.record["frames"], 1);
}

TEST(Serve, StdinEndingInsideAFrameEndsTheSessionNormally) {
  // The frames that arrived whole reach the analyzer; the cut one is dropped.
  const std::string start = startFrame({{"locale", "en-US"}});
  // A frame of 320 samples, so each frame that arrives whole adds exactly 320 frames to the count.
  const std::string audio = audioFrame(std::vector<std::int16_t>(320, 100));
  struct Case {
    const char* name;
    std::size_t cut;
    int buffers;
  };
  // Each cut ends stdin part-way through a frame: the two frames after the start are complete 0,
  // 0, 1 and 1 times. The last cut falls 3 bytes before the second frame's end.
  const std::vector<Case> cases = {
      {"inside the first header", start.size() + 3, 0},
      {"inside the first payload", start.size() + 5 + 100, 0},
      {"inside the second header", start.size() + audio.size() + 4, 1},
      {"inside the second payload", start.size() + 2 * audio.size() - 3, 1},
  };
  for (const Case& c : cases) {
    // No end frame is sent; stdin simply closes at the cut, and the session must still write done
    // and exit 0.
    SessionResult r = runScripted(installed(), (start + audio + audio).substr(0, c.cut));
    EXPECT_EQ(r.run.out, kDone) << c.name;
    EXPECT_EQ(r.run.status, 0) << c.name;
    EXPECT_EQ(r.record["buffers"], c.buffers) << c.name;
    EXPECT_EQ(r.record["frames"], 320 * c.buffers) << c.name;
  }
}

TEST(Serve, ConvertsWhenTheAnalyzerWantsAnotherFormat) {
  // 48 kHz host audio to a 16 kHz float analyzer: the same converter serves every frame, and
  // what the resampler holds back is handed on at the end, so the frame count is a third of the
  // input's.
  json scenario = installed();
  // The analyzer asks for commonFormat 1 (float per the test's comment) at 16 kHz mono, while the
  // host declares 48 kHz, so every frame needs converting.
  scenario["format"] = {
      {"commonFormat", 1}, {"sampleRate", 16000}, {"channels", 1}, {"interleaved", false}};
  std::string audio;
  // 50 frames of 480 samples each make 24000 samples (0.5 s at 48 kHz): a sawtooth repeating every
  // 96 samples, from 0 up to 95 × 200 = 19000, within int16's range.
  for (int f = 0; f < 50; ++f) {
    std::vector<std::int16_t> samples(480);
    for (int i = 0; i < 480; ++i)
      samples[i] = static_cast<std::int16_t>(((f * 480 + i) % 96) * 200);
    audio += audioFrame(samples);
  }
  SessionResult r = runScripted(
      scenario, startFrame({{"locale", "en-US"}, {"sampleRate", 48000}}) + audio + frameBytes(3));
  ASSERT_EQ(r.run.out, kDone);
  // Most of the 50 frames must yield a buffer of their own, so conversion happens frame by frame
  // rather than all at once at the end.
  EXPECT_GT(r.record["buffers"].get<int>(), 40);
  // 24000 input samples at one third of the rate gives 8000; the tolerance of 1 allows for
  // rounding at the resampler's edges.
  EXPECT_NEAR(r.record["frames"].get<int>(), 8000, 1);
  // A single recorded format entry shows that every converted buffer used the same format.
  ASSERT_EQ(r.record["formats"].size(), 1u);
  EXPECT_EQ(r.record["formats"][0]["commonFormat"], 1);
}

// convertedCapacity(outRate, inFrames, inRate) is inFrames × outRate / inRate rounded down, plus
// 1024 frames of headroom. For example 480 × 16000 / 48000 = 160, so 1184; 1000 × 16000 / 44100 =
// 362.81 gives 362 + 1024.
TEST(Serve, OutputCapacityRule) {
  EXPECT_EQ(convertedCapacity(16000, 320, 16000), 320u + 1024u);   // a 640-byte frame
  EXPECT_EQ(convertedCapacity(16000, 480, 48000), 160u + 1024u);   // a 960-byte frame
  EXPECT_EQ(convertedCapacity(16000, 1000, 44100), 362u + 1024u);  // 362.81 truncated
  EXPECT_EQ(convertedCapacity(16000, 0, 16000), 1024u);
  // 4294967295 frames raised to 768 kHz from 1 kHz is about 3.3 × 10^12; a count that large gives
  // no capacity at all instead of a wrapped number.
  EXPECT_EQ(convertedCapacity(768000, 0xFFFFFFFFu, 1000), std::nullopt);
}

TEST(Serve, ResultLinesInOrderThenDone) {
  json scenario = installed();
  // Three scripted results: the first is a partial; the second is a partial whose text is only
  // whitespace; the third is a final made of three runs, where the space run carries no
  // confidence.
  scenario["results"] = {
      {{"runs", {{{"text", "go"}}}},
       {"start", 0.25},
       {"duration", 0.5},
       {"isFinal", false},
       {"afterBuffers", 1}},
      {{"runs", {{{"text", "  \n"}}}},
       {"start", 0.25},
       {"duration", 0.5},
       {"isFinal", false},
       {"afterBuffers", 1}},
      {{"runs",
        {{{"text", "go"}, {"confidence", 0.5}},
         {{"text", " "}},
         {{"text", "forward"}, {"confidence", 1.0}}}},
       {"start", 1.5},
       {"duration", 0.75},
       {"isFinal", true}},
  };
  SessionResult r =
      runScripted(scenario, startFrame({{"locale", "en-US"}}) + audioFrame({1, 2}) + frameBytes(3));
  // The whitespace-only partial writes no line. The final's end is start + duration, 1.5 + 0.75 =
  // 2.25, and its text is the runs joined. Its confidence is weighted by characters over the runs
  // that have one: (2 × 0.5 + 7 × 1.0) / 9 = 8/9.
  EXPECT_EQ(r.run.out,
            "{\"end\":0.75,\"start\":0.25,\"text\":\"go\",\"type\":\"partial\"}\n"
            "{\"confidence\":0.8888888888888888,\"end\":2.25,\"start\":1.5,\"text\":\"go forward\","
            "\"type\":\"final\"}\n" +
                kDone);
  EXPECT_EQ(r.run.status, 0);
}

TEST(Serve, ResultsFailureAfterTwoResultsIsNotFatal) {
  json scenario = installed();
  json result = {{"runs", {{{"text", "word"}}}}, {"start", 0}, {"duration", 1}, {"isFinal", true}};
  // Three identical finals, but the results stream is scripted to fail after delivering two of
  // them.
  scenario["results"] = {result, result, result};
  scenario["failResults"] = {{"afterResults", 2}, {"description", "decoder lost/its way"}};
  SessionResult r =
      runScripted(scenario, startFrame({{"locale", "en-US"}}) + audioFrame({1, 2}) + frameBytes(3));
  // Whole-number times are written with a decimal point, as 1.0 and 0.0.
  const std::string final = "{\"end\":1.0,\"start\":0.0,\"text\":\"word\",\"type\":\"final\"}\n";
  EXPECT_EQ(r.run.out,
            final + final + errorLine("recognition_failed", "decoder lost\\/its way") + kDone);
  EXPECT_EQ(r.run.status, 0);
}

TEST(Serve, NonFiniteTimesAreDroppedNotWrittenAsInvalidNumbers) {
  json scenario = installed();
  // A NaN start and an infinite duration would make numbers that JSON cannot hold; both results
  // are dropped whole, whether partial or final.
  scenario["results"] = {
      {{"runs", {{{"text", "bad"}}}}, {"start", "nan"}, {"duration", 1}, {"isFinal", true}},
      {{"runs", {{{"text", "worse"}}}}, {"start", 0}, {"duration", "inf"}, {"isFinal", false}},
      {{"runs", {{{"text", "good"}}}}, {"start", 0}, {"duration", 1}, {"isFinal", true}},
  };
  // No audio frames are sent: the scripted results arrive without any buffers.
  SessionResult r = runScripted(scenario, startFrame({{"locale", "en-US"}}) + frameBytes(3));
  EXPECT_EQ(r.run.out,
            "{\"end\":1.0,\"start\":0.0,\"text\":\"good\",\"type\":\"final\"}\n" + kDone);
}

TEST(Serve, SilentOpenStdinAfterStartWaitsAndEndsWhenClosed) {
  // The session does not end on its own while the host keeps stdin open and silent; it ends
  // with "done" once the host closes it.
  RunOptions options;
  // The harness keeps stdin open after writing the start frame and closes it after one second.
  options.keepStdinOpen = true;
  options.closeStdinAfterSeconds = 1;
  SessionResult r = runScripted(installed(), startFrame({{"locale", "en-US"}}), {"serve"}, options);
  // The output read at the moment stdin closed: still nothing, since the session was waiting
  // rather than ending or writing.
  EXPECT_EQ(r.run.outReadWhenStdinClosed, 0);  // still running then, with nothing written
  EXPECT_EQ(r.run.out, kDone);
  EXPECT_EQ(r.run.status, 0);
}

}  // namespace
}  // namespace quillmor_speech
