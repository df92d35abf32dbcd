/*
 * Builds the byte frames that a serve session reads on stdin, runs the scripted binary against a
 * scenario written to a temporary directory, and parses the record the engine wrote there. Each
 * frame is one type byte, a four-byte big-endian length and the payload: start frames carry JSON
 * as type 1, and audio frames carry little-endian 16-bit PCM as type 2. runScripted and
 * runScriptedLeavingInput both go through runWith, which names the scenario to the binary through
 * QUILLMOR_SCENARIO and sets the record path itself.
 */
#include "support/serve_harness.h"

#include <fstream>

#include "support/temp_dir.h"

namespace quillmor_speech {

// The length is the payload size cut to 32 bits; a 300-byte payload gives the bytes 00 00 01 2C
// after the type byte.
std::string frameBytes(std::uint8_t type, const std::string& payload) {
  auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes{static_cast<char>(type), static_cast<char>(length >> 24),
                    static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length)};
  return bytes + payload;
}

std::string startFrame(const nlohmann::json& request) { return frameBytes(1, request.dump()); }

// Low byte first: -2, which is 0xFFFE, gives the bytes FE FF.
std::string audioFrame(const std::vector<std::int16_t>& samples) {
  std::string payload;
  for (std::int16_t s : samples) {
    payload += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
    payload += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
  }
  return frameBytes(2, payload);
}

// Each frame holds rate/1000*ms samples of two bytes each, taking the ms values in turn. Rate
// 16000 with ms {20} gives 640-byte frames, and the last frame takes what remains and may be
// shorter.
std::string audioFrames(const std::string& pcm, int rate, const std::vector<int>& ms) {
  std::string frames;
  for (std::size_t at = 0, n = 0; at < pcm.size(); ++n) {
    const std::size_t step = static_cast<std::size_t>(rate / 1000.0 * ms[n % ms.size()]) * 2;
    frames += frameBytes(2, pcm.substr(at, step));
    at += step;
  }
  return frames;
}

namespace {

SessionResult runWith(nlohmann::json scenario, const std::string& input,
                      const std::vector<std::string>& arguments, RunOptions options,
                      bool leaveInput) {
  const TempDir dir;
  const std::string recordPath = dir / "record.json";
  const std::string scenarioPath = dir / "scenario.json";
  // The record path is always set inside the temporary directory, replacing any "record" the test
  // gave, so the record is read back from a known place.
  scenario["record"] = recordPath;
  writeFileBytes(scenarioPath, scenario.dump());
  options.env.emplace_back("QUILLMOR_SCENARIO", scenarioPath);
  SessionResult result;
  if (leaveInput) {
    result.run =
        runBinaryLeavingInput(QUILLMOR_SCRIPTED_BINARY, arguments, input, result.unread, options);
  } else {
    result.run = runBinary(QUILLMOR_SCRIPTED_BINARY, arguments, input, options);
  }
  std::string record = readFileBytes(recordPath);
  // A run that wrote no record, or an empty one, leaves result.record null. With exceptions turned
  // off, a malformed record parses to a discarded value instead of throwing.
  if (!record.empty()) result.record = nlohmann::json::parse(record, nullptr, false);
  return result;
}

}  // namespace

SessionResult runScripted(nlohmann::json scenario, const std::string& input,
                          const std::vector<std::string>& arguments, RunOptions options) {
  return runWith(std::move(scenario), input, arguments, std::move(options), false);
}

SessionResult runScriptedLeavingInput(nlohmann::json scenario, const std::string& input,
                                      const std::vector<std::string>& arguments) {
  return runWith(std::move(scenario), input, arguments, {}, true);
}

// An empty string gives no lines, and a trailing newline adds no empty last line: "a\nb\n" gives
// {"a", "b"}.
std::vector<std::string> outputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back(out.substr(begin));
      break;
    }
    lines.push_back(out.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace quillmor_speech
