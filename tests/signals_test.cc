// SIGTERM and SIGINT sent by the host while each command runs: the process ends by itself
// with the output the README promises (never by the signal), without waiting for more input.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "support/model_fixtures.h"
#include "support/run_binary.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

using nlohmann::json;

// Runs the program with `input` on a stdin that stays open, reads its stdout, and sends
// `signal` once `ready(stdout so far)` holds (asked after every read, and every 50 ms). Gives up
// (SIGKILL) a minute after the start: a command that ignored the signal would run on until then,
// as stdin stays open; one that obeys ends in well under a second on an idle machine.
RunResult runAndSignal(const std::string& path, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       const std::string& input,
                       const std::function<bool(const std::string&)>& ready, int signal) {
  RunOptions options;
  options.env = env;
  options.keepStdinOpen = true;
  options.timeoutSeconds = 60;
  options.signal = signal;
  options.signalWhen = ready;
  return runBinary(path, arguments, input, options);
}

std::function<bool(const std::string&)> onceOutputHas(std::string text) {
  return [text](const std::string& out) { return out.find(text) != std::string::npos; };
}

// The calls in the scripted engine's record (empty while it has none).
std::vector<std::string> recordedCalls(const std::string& record) {
  std::ifstream file(record);
  json parsed = json::parse(file, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("calls")) return {};
  return parsed["calls"].get<std::vector<std::string>>();
}

// "call NAME": once the scripted engine has recorded the call NAME (it records a call before
// acting on it, and the program blocks the signals before it makes the engine); otherwise once
// stdout holds the text.
std::function<bool(const std::string&)> readyWhen(const std::string& condition,
                                                  const std::string& record) {
  if (condition.rfind("call ", 0) != 0) return onceOutputHas(condition);
  return [call = condition.substr(5), record](const std::string&) {
    std::vector<std::string> calls = recordedCalls(record);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
}

std::pair<std::string, std::string> scenarioFile(const std::string& dir, const json& scenario) {
  writeFileBytes(dir + "/scenario.json", scenario.dump());
  return {"QUILLMOR_SCENARIO", dir + "/scenario.json"};
}

std::string errorLine(const std::string& code, const std::string& message) {
  return json({{"code", code}, {"message", message}, {"type", "error"}}).dump() + "\n";
}

const std::vector<std::pair<int, std::string>> kSignals = {{SIGTERM, "SIGTERM"},
                                                           {SIGINT, "SIGINT"}};

// Cases whose whole output is known: the scripted engine plays the session.
TEST(Signals, EachCommandEndsByItselfWithItsPromisedOutput) {
  const std::string audio = audioFrame(std::vector<std::int16_t>(1600, 200));
  const json partialOnFirstAudio = {{"runs", {{{"text", "so far"}}}},
                                    {"start", 0.5},
                                    {"duration", 1},
                                    {"isFinal", false},
                                    {"afterBuffers", 1}};
  const json finalAtTheEnd = {
      {"runs", {{{"text", "the last words"}}}}, {"start", 0.5}, {"duration", 2}, {"isFinal", true}};
  const std::string partialLine = R"({"end":1.5,"start":0.5,"text":"so far","type":"partial"})"
                                  "\n";
  const std::string finalLine = R"({"end":2.5,"start":0.5,"text":"the last words","type":"final"})"
                                "\n";
  const std::string downloading = R"({"message":"正在下载 en-US 语音模型…","type":"status"})"
                                  "\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    json scenario;
    std::string input;
    std::string readyWhen;  // see readyWhen()
    std::string output;     // with SIG for the signal's name
    int status;
    std::string lastCall;  // the engine's last recorded call
  };
  const json installed = {{"statuses", {{"en-US", "installed"}}},
                          {"results", {partialOnFirstAudio, finalAtTheEnd}}};
  const json slowDownload = {
      {"statuses", {{"en-US", "downloadable"}}},
      {"operations", {{"downloadAndInstall", {{"do", "succeed"}, {"waitMs", 20000}}}}}};
  const json slowLoad = {{"statuses", {{"en-US", "installed"}}},
                         {"operations", {{"prepareToAnalyze", {{"waitMs", 20000}}}}}};
  const json slowProbe = {{"statuses", {{"en-US", "installed"}}},
                          {"operations", {{"status", {{"waitMs", 20000}}}}}};
  const std::string start = startFrame({{"locale", "en-US"}});
  const std::vector<Case> cases = {
      {"serve, audio read, stdin open and silent",
       {"serve"},
       installed,
       start + audio,
       "so far",
       partialLine + finalLine +
           R"({"type":"done"})"
           "\n",
       0,
       "finalize"},
      {"serve, inside an audio frame",
       {"serve"},
       installed,
       start + audio + audio.substr(0, 700),
       "so far",
       partialLine + finalLine +
           R"({"type":"done"})"
           "\n",
       0,
       "finalize"},
      {"serve, before the start frame",
       {"serve"},
       installed,
       "",
       "call isAvailable",
       errorLine("recognition_failed", "收到 SIG，识别已取消"),
       1,
       "isAvailable"},
      {"serve, during a model download",
       {"serve"},
       slowDownload,
       start + audio,
       "call downloadAndInstall",
       downloading + errorLine("recognition_failed", "收到 SIG，模型下载已取消"),
       1,
       "cancel"},
      {"serve, while the model loads",
       {"serve"},
       slowLoad,
       start + audio,
       "call prepareToAnalyze",
       errorLine("recognition_failed", "收到 SIG，识别已取消"),
       1,
       "prepareToAnalyze"},
      {"probe",
       {"probe"},
       slowProbe,
       "",
       "call status zh-CN",
       errorLine("probe_failed", "收到 SIG，探测已中止"),
       1,
       "status zh-CN"},
  };
  for (const Case& c : cases) {
    for (const auto& [signal, name] : kSignals) {
      SCOPED_TRACE(c.name + ", " + name);
      const TempDir temp;
      const std::string& dir = temp.path();
      json scenario = c.scenario;
      const std::string record = dir + "/record.json";
      scenario["record"] = record;
      RunResult run =
          runAndSignal(QUILLMOR_SCRIPTED_BINARY, c.arguments, {scenarioFile(dir, scenario)},
                       c.input, readyWhen(c.readyWhen, record), signal);
      std::vector<std::string> calls = recordedCalls(record);
      std::string expected = c.output;
      for (std::size_t at; (at = expected.find("SIG，")) != std::string::npos;) {
        expected.replace(at, 3, name);
      }
      ASSERT_TRUE(run.signalSent) << run.out;
      EXPECT_TRUE(run.exitedNormally) << "signal " << run.signal;
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.out, expected);
      EXPECT_FALSE(run.timedOut);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), c.lastCall);
    }
  }
}

// The entries of the model store that an installation of en-GB made.
std::vector<std::string> enGbEntries(const std::string& store) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(store)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".en-GB.", 0) == 0 || name == "en-GB") found.push_back(name);
  }
  return found;
}

// A real download from the loopback server, which sends the headers and then nothing: the
// signal cancels it, and its work folder goes before the error line is written.
TEST(Signals, ServeCancelsARealDownloadAndRemovesItsWorkFolder) {
  for (const auto& [signal, name] : kSignals) {
    SCOPED_TRACE(name);
    EnGbModelSite site;
    ModelServer server(site.served);
    writeEnGbCatalogue(site.store, server.url("stall", "en-gb.tar.gz"),
                       site.served + "/en-gb.tar.gz");
    const std::string store = site.store;
    bool workSeen = false;
    RunResult run = runAndSignal(
        QUILLMOR_BINARY, {"serve"}, {{"XDG_DATA_HOME", site.dataHome}},
        startFrame({{"locale", "en-GB"}}),
        [&](const std::string& out) {
          workSeen = !enGbEntries(store).empty();
          return out.find("status") != std::string::npos && !server.requests().empty();
        },
        signal);
    ASSERT_TRUE(run.signalSent) << run.out;
    EXPECT_TRUE(workSeen) << "no work folder while downloading";
    EXPECT_TRUE(run.exitedNormally) << "signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, R"({"message":"正在下载 en-GB 语音模型…","type":"status"})"
                       "\n" +
                           errorLine("recognition_failed", "收到 " + name + "，模型下载已取消"));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(enGbEntries(store), std::vector<std::string>{});
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/stall/en-gb.tar.gz"});
  }
}

// The real recognizer: the utterance under way when the signal comes is still finished.
TEST(Signals, ServeOnTheRealRecognizerGivesTheLastFinalThenDone) {
  RunResult decoded = runBinary(
      QUILLMOR_BINARY,
      {"decode", std::string(QUILLMOR_SOURCE_DIR) + "/samples/sense-and-sensibility.ogg"}, "");
  ASSERT_EQ(decoded.status, 0);
  // The first utterance (0.2 to 7.1 s) and the start of the second, in 20 ms frames.
  std::string input = startFrame({{"locale", "en-US"}});
  const std::string pcm = decoded.out.substr(0, 9 * 32000);
  for (std::size_t at = 0; at < pcm.size(); at += 640) {
    input += frameBytes(2, pcm.substr(at, 640));
  }
  for (const auto& [signal, name] : kSignals) {
    SCOPED_TRACE(name);
    RunResult run = runAndSignal(QUILLMOR_BINARY, {"serve"}, {}, input,
                                 onceOutputHas(R"("type":"final")"), signal);
    ASSERT_TRUE(run.signalSent) << run.out;
    EXPECT_TRUE(run.exitedNormally) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines = outputLines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines.back(), R"({"type":"done"})");
    // The second utterance, cut by the signal, still ends in a final after the first one.
    json last = json::parse(lines[lines.size() - 2]);
    EXPECT_EQ(last["type"], "final") << lines[lines.size() - 2];
    EXPECT_GT(last["start"].get<double>(), 7.5);
    EXPECT_LE(last["end"].get<double>(), 9.0);
    EXPECT_FALSE(run.timedOut);
  }
}

// decode ends with the samples written so far (whole samples), then its error line; where no
// thread can be had, for the signal's watch either, the same.
TEST(Signals, DecodeEndsWithTheSamplesSoFarThenItsErrorLine) {
  const std::string sample =
      std::string(QUILLMOR_SOURCE_DIR) + "/samples/sense-and-sensibility.ogg";
  std::vector<std::vector<std::pair<std::string, std::string>>> environments = {{}};
  // The sanitizer runtime must come first: nothing is preloaded there.
  if (!kSanitizedBuild) environments.push_back({{"LD_PRELOAD", QUILLMOR_THREAD_REFUSER}});
  for (const auto& env : environments)
    for (const auto& [signal, name] : kSignals) {
      SCOPED_TRACE(name + (env.empty() ? "" : " without threads"));
      // Its samples fill the pipe and it waits for this reader, which signals once it has some.
      RunResult run = runAndSignal(
          QUILLMOR_BINARY, {"decode", sample}, env, "",
          [](const std::string& out) { return out.size() >= 4096; }, signal);
      ASSERT_TRUE(run.signalSent);
      EXPECT_TRUE(run.exitedNormally) << "signal " << run.signal;
      EXPECT_EQ(run.status, 1);
      const std::string line = errorLine("decode_failed", "收到 " + name + "，解码已中止");
      ASSERT_GT(run.out.size(), line.size());
      std::size_t samples = run.out.size() - line.size();
      EXPECT_EQ(run.out.substr(samples), line);
      EXPECT_EQ(samples % 2, 0u);
      EXPECT_LT(samples, 29u * 32000) << "decode ended before the signal";
      EXPECT_FALSE(run.timedOut);
    }
}

// probe with SIGTERM or SIGINT sent at every moment of its run, before its line, while it is
// written and just after: each run writes exactly one line, the probe line with status 0 or the
// error line alone with status 1 (or, in the first instants, before the signals are taken, none:
// the process ends by the signal). The moments are spread over twice a plain run's time, and
// every other run is signalled the instant its line has been read, while it is ending.
TEST(Signals, ProbeWritesOneLineWhateverTheMomentOfTheSignal) {
  const TempDir temp;
  // afterSeconds below 0: the instant the line has been read, while the process is ending.
  auto runSignalled = [&](int signal, double afterSeconds) {
    RunOptions options;
    options.env = {{"XDG_DATA_HOME", temp.path()}};
    options.signal = signal;
    if (afterSeconds < 0) {
      options.signalWhen = [](const std::string& out) {
        return out.find('\n') != std::string::npos;
      };
    } else {
      options.signalAfterSeconds = afterSeconds;
    }
    return runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
  };
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", temp.path()}};
  const RunResult plain = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
  expectEndedByItself(plain, 0);
  const std::string probeLine = plain.out;
  ASSERT_TRUE(probeLine.starts_with("{\"locales\":")) << probeLine;
  constexpr int kMoments = 60;
  int lines = 0, errors = 0, early = 0;
  for (const auto& [signal, name] : kSignals) {
    for (int i = 0; i < 2 * kMoments; ++i) {
      // Every other run is signalled as soon as its line has been read.
      const double after = i % 2 == 1 ? -1 : 2 * plain.seconds * (i / 2) / kMoments;
      SCOPED_TRACE(name + " after " + std::to_string(after * 1000) + " ms");
      const RunResult run = runSignalled(signal, after);
      if (!run.exitedNormally) {
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(run.out, "");
        ++early;
      } else if (run.status == 0) {
        EXPECT_EQ(run.out, probeLine);
        ++lines;
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, errorLine("probe_failed", "收到 " + name + "，探测已中止"));
        ++errors;
      }
    }
  }
  std::printf("probe line %d, error line %d, ended by the signal %d (a plain run: %.1f ms)\n",
              lines, errors, early, plain.seconds * 1000);
}

}  // namespace
}  // namespace quillmor_speech
