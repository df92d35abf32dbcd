// The probe command as the host sees it: exact bytes on stdout, nothing on stderr, status 0.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/serve_harness.h"

namespace quillmor_speech {
namespace {

// The line with the "os" value replaced by OS: that text is the machine's, checked apart.
std::string withOsPlaceholder(const std::string& line) {
  // The key ends with the opening quote, so `start + key.size()` is the first character of the
  // value itself.
  const std::string key = "\"os\":\"";
  const std::size_t start = line.find(key);
  // A line with no "os" key, such as an error line, is returned unchanged.
  if (start == std::string::npos) return line;
  // The scan moves to the closing quote and steps over any backslash together with the character
  // after it, so an escaped quote inside the value does not end it. For example,
  // {"os":"Deb","type":"probe"} becomes {"os":"OS","type":"probe"}, and the closing quote and
  // everything after it are kept.
  std::size_t at = start + key.size();
  while (at < line.size() && line[at] != '"') at += line[at] == '\\' ? 2 : 1;
  return line.substr(0, start + key.size()) + "OS" + line.substr(at);
}

// PRETTY_NAME of /etc/os-release, read independently of the program.
std::string distributionName() {
  // This reads the machine's own file, so the test does not rely on the program to tell it the
  // distribution.
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    // `rfind` with position 0 matches only at the start of the line, so this is a prefix test for
    // PRETTY_NAME=.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=", so `value` is everything after the equals sign.
    std::string value = line.substr(12);
    // A quoted value loses its first and last characters. An unquoted value is kept as it stands.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  // With no file or no PRETTY_NAME line, the result is empty, which
  // OsTextIsTheDistributionAndKernel rejects.
  return {};
}

// Runs `probe` (or the arguments given) on the scripted engine with the scenario.
SessionResult runScriptedProbe(const nlohmann::json& scenario,
                               const std::vector<std::string>& arguments = {"probe"},
                               const RunOptions& options = {}) {
  // The probe is given an empty stdin.
  return runScripted(scenario, "", arguments, options);
}

TEST(Probe, EveryModelStatusHasItsWord) {
  struct Case {
    std::string zh, en;   // the engine's statuses
    std::string locales;  // the "locales" value on the line
  };
  // The engine's "supported" is written as "downloadable" and "other" as "unknown". The expected
  // lines list keys alphabetically at every level, because the comparison is byte for byte.
  const std::vector<Case> cases = {
      {"installed", "installed", R"({"en-US":"installed","zh-CN":"installed"})"},
      {"supported", "downloading", R"({"en-US":"downloading","zh-CN":"downloadable"})"},
      {"downloading", "supported", R"({"en-US":"downloadable","zh-CN":"downloading"})"},
      {"unsupported", "installed", R"({"en-US":"installed","zh-CN":"unsupported"})"},
      {"other", "unsupported", R"({"en-US":"unsupported","zh-CN":"unknown"})"},
      {"installed", "other", R"({"en-US":"unknown","zh-CN":"installed"})"},
  };
  for (const Case& c : cases) {
    // The scenario gives each locale the status the scripted engine answers with.
    SessionResult probe = runScriptedProbe({{"statuses", {{"zh-CN", c.zh}, {"en-US", c.en}}}});
    expectEndedByItself(probe.run, 0);
    // Only the os value is masked. Everything else, including the trailing newline, must match
    // exactly.
    EXPECT_EQ(
        withOsPlaceholder(probe.run.out),
        "{\"locales\":" + c.locales + ",\"os\":\"OS\",\"supported\":true,\"type\":\"probe\"}\n")
        << c.zh << " " << c.en;
    // Asked once each, zh-CN first.
    EXPECT_EQ(probe.record["calls"],
              nlohmann::json({"isAvailable", "status zh-CN", "status en-US"}));
  }
}

TEST(Probe, UnavailableRecognitionGivesTheReasonAndAsksNoStatus) {
  // A status is scripted here only so that asking for it would show up in the calls.
  SessionResult probe =
      runScriptedProbe({{"available", false}, {"statuses", {{"en-US", "installed"}}}});
  expectEndedByItself(probe.run, 0);
  // An unavailable engine gives a fixed reason and no "locales" key.
  EXPECT_EQ(withOsPlaceholder(probe.run.out),
            "{\"os\":\"OS\",\"reason\":\"此 Mac 不支持本机语音识别\",\"supported\":false,"
            "\"type\":\"probe\"}\n");
  // The availability answer alone decides the line, so no status is queried.
  EXPECT_EQ(probe.record["calls"], nlohmann::json({"isAvailable"}));
}

TEST(Probe, OsTextIsTheDistributionAndKernel) {
  // An empty scenario leaves every answer to the scripted engine's defaults.
  SessionResult probe = runScriptedProbe(nlohmann::json::object());
  expectEndedByItself(probe.run, 0);
  const auto line = nlohmann::json::parse(probe.run.out);
  const std::string os = line.at("os").get<std::string>();
  const std::string distribution = distributionName();
  // This stops the test on a machine whose os-release has no PRETTY_NAME, since the prefix check
  // below would then test nothing.
  ASSERT_FALSE(distribution.empty());
  // `rfind(..., 0) == 0` checks that the os text begins with the distribution followed by ", Linux
  // ". The rest, the kernel text, is left unchecked.
  EXPECT_EQ(os.rfind(distribution + ", Linux ", 0), 0u) << os;
}

TEST(Probe, ExtraArgumentsChangeNothing) {
  const nlohmann::json scenario = {
      {"statuses", {{"zh-CN", "downloading"}, {"en-US", "installed"}}}};
  // This is the reference line from a plain `probe`. The os text is not masked, because both runs
  // are on the same machine.
  const SessionResult plain = runScriptedProbe(scenario);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"probe", "extra"}, {"probe", "--json", "serve"}}) {
    const SessionResult extra = runScriptedProbe(scenario, arguments);
    expectEndedByItself(extra.run, 0);
    // `arguments[1]` names the case that differs.
    EXPECT_EQ(extra.run.out, plain.run.out) << arguments[1];
  }
}

TEST(Probe, StdinLeftOpenDoesNotBlock) {
  RunOptions options;
  // Stdin is left open, so a probe that read its input would wait until the timeout instead of
  // ending.
  options.keepStdinOpen = true;
  options.timeoutSeconds = 60;  // only a probe that waits for stdin runs this long
  const SessionResult probe =
      runScriptedProbe({{"statuses", {{"zh-CN", "installed"}}}}, {"probe"}, options);
  expectEndedByItself(probe.run, 0);
  // en-US is missing from the scenario's statuses and is expected to appear as "unsupported".
  EXPECT_EQ(withOsPlaceholder(probe.run.out),
            "{\"locales\":{\"en-US\":\"unsupported\",\"zh-CN\":\"installed\"},\"os\":\"OS\","
            "\"supported\":true,\"type\":\"probe\"}\n");
}

TEST(Probe, SlowStatusQueriesAreAwaitedOneAfterTheOther) {
  // Every status answer is delayed by 300 ms, and zh-CN, which is not scripted, is expected as
  // "unsupported".
  const SessionResult probe = runScriptedProbe(
      {{"operations", {{"status", {{"waitMs", 300}}}}}, {"statuses", {{"en-US", "installed"}}}});
  expectEndedByItself(probe.run, 0);
  EXPECT_EQ(withOsPlaceholder(probe.run.out),
            "{\"locales\":{\"en-US\":\"installed\",\"zh-CN\":\"unsupported\"},\"os\":\"OS\","
            "\"supported\":true,\"type\":\"probe\"}\n");
  // Both queries were asked and answered (the line has both statuses), never two at once.
  EXPECT_EQ(probe.record["calls"], nlohmann::json({"isAvailable", "status zh-CN", "status en-US"}));
  // This counts the most status queries the scripted engine saw in progress at the same time.
  EXPECT_EQ(probe.record["mostStatusesAtOnce"], 1);
}

TEST(Probe, AFailureNoEnginePromisesIsOneErrorLineAndStatusOne) {
  struct Case {
    const char* operation;
    nlohmann::json behaviour;
    std::string message;
  };
  // The first message expects the "/" of the description written as "\/". A thrown integer, which
  // is not an exception type, gets the generic message rather than a described one.
  const std::vector<Case> cases = {
      {"isAvailable",
       {{"do", "throwLogicError"}, {"description", "broken/invariant"}},
       "broken\\/invariant"},
      {"status", {{"do", "throwBadAlloc"}}, "申请不到内存"},
      {"status", {{"do", "throwInteger"}}, "发生了意外错误"},
  };
  for (const Case& c : cases) {
    SessionResult probe = runScriptedProbe({{"operations", {{c.operation, c.behaviour}}}});
    // stdout holds exactly one error line, with no probe line before it.
    EXPECT_EQ(probe.run.out,
              "{\"code\":\"probe_failed\",\"message\":\"" + c.message + "\",\"type\":\"error\"}\n")
        << c.operation << " " << c.message;
    expectEndedByItself(probe.run, 1);
  }
}

TEST(Probe, RealEngineReportsTheSystemEnglishModel) {
  // This runs the real binary without a scripted engine, so it depends on this machine having the
  // English model installed.
  const RunResult run = runBinary(QUILLMOR_BINARY, {"probe"}, "");
  expectEndedByItself(run, 0);
  const auto line = nlohmann::json::parse(run.out);
  EXPECT_EQ(line.at("supported"), true);
  EXPECT_EQ(line.at("locales").at("en-US"), "installed");
  // These are the five words a locale status can take on the line.
  const std::vector<std::string> words = {"installed", "downloadable", "downloading", "unsupported",
                                          "unknown"};
  EXPECT_NE(
      std::find(words.begin(), words.end(), line.at("locales").at("zh-CN").get<std::string>()),
      words.end());
  // Exactly four keys are expected: locales, os, supported and type, with no reason.
  EXPECT_EQ(line.size(), 4u);
}

}  // namespace
}  // namespace quillmor_speech
