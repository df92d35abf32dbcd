// A real Mandarin model through the real binary: CMUSphinx's 8 kHz Mandarin model (the team's
// copy in ../shared/models, never part of the project) served from a loopback server through a
// store catalogue, installed by serve, and recognising real Mandarin speech sent at other rates;
// and models whose rate the recognizer does not run at, refused when they are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "support/audio_fixtures.h"
#include "support/model_fixtures.h"
#include "support/run_binary.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"
#include "text/spacing.h"
#include "text/transcript.h"

namespace quillmor_speech {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kShared = std::string(QUILLMOR_SOURCE_DIR) + "/../shared";
const std::string kArchive = kShared + "/models/zh-CN-ptm-8k.tar.gz";
const std::string kSpeech = kShared + "/audio/zh/mid.wav";
constexpr double kSpeechSeconds = 5.0;

std::u32string codePoints(const std::string& text) {
  std::u32string points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int i = 1; i < length && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    points.push_back(c);
    at += length;
  }
  return points;
}

// The character edit distance between two texts.
std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The finals of a whole successful session, joined, after checking each: text of Chinese
// characters without spaces (digits and punctuation aside), a range inside the audio.
std::string finalsOf(const RunResult& run, double seconds = kSpeechSeconds) {
  expectEndedByItself(run, 0);
  const std::vector<std::string> lines = outputLines(run.out);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return "";
  EXPECT_EQ(lines.back(), R"({"type":"done"})");
  std::string finals;
  for (const std::string& line : lines) {
    const json event = json::parse(line);
    if (event["type"] != "final") continue;
    const std::string text = event["text"];
    const std::u32string points = codePoints(text);
    EXPECT_EQ(text.find(' '), std::string::npos) << line;
    const auto chinese = std::count_if(points.begin(), points.end(), isUnspacedScript);
    EXPECT_GE(chinese * 10, static_cast<long>(points.size()) * 8) << line;
    EXPECT_GE(event["start"].get<double>(), 0.0) << line;
    EXPECT_GE(event["end"].get<double>(), event["start"].get<double>()) << line;
    EXPECT_LE(event["end"].get<double>(), seconds) << line;
    finals += text;
  }
  return finals;
}

// The folder the loopback server serves, and a data home with an empty model store.
struct Site {
  TempDir servedDir;
  TempDir dataHomeDir;
  std::string served = servedDir.path();
  std::string dataHome = dataHomeDir.path();
  std::string store = dataHome + "/quillmor-speech/models";
};

// The catalogue entry of the README for the archive's layout (the three parts under its one
// top-level folder), fetched from `url`, with the model's own search settings.
json archiveEntry(const std::string& url, const json& search) {
  return {{"name", "zh-CN-ptm-8k"},
          {"downloads",
           {{{"url", url},
             {"format", "archive"},
             {"size", fs::file_size(kArchive)},
             {"sha256", sha256OfFile(kArchive)}}}},
          {"acousticModel", "acoustic-model"},
          {"dictionary", "zh_CN.dic"},
          {"languageModel", "zh_CN.lm.bin"},
          {"search", search}};
}

// The site of the suite: the archive served from a loopback server to a store whose catalogue
// has the README's entry for it, with the model's own search settings, and nothing installed.
class MandarinModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kArchive) || !fs::exists(kSpeech)) return;
    site_.emplace();
    fs::create_symlink(kArchive, site_->served + "/zh-CN-ptm-8k.tar.gz");
    server_.emplace(site_->served);
    writeCatalogue(site_->store, server_->url("files", "zh-CN-ptm-8k.tar.gz"));
  }
  static void TearDownTestSuite() {
    server_.reset();
    site_.reset();
  }

  void SetUp() override {
    if (!site_) {
      GTEST_SKIP() << "no Mandarin model or speech at " << kShared
                   << " (the team's shared folder beside the source): nothing to test with";
    }
  }

  // Makes an empty model store whose catalogue offers the archive from `url`.
  static void writeCatalogue(const std::string& store, const std::string& url) {
    fs::create_directories(store);
    const json entry = archiveEntry(
        url, {{"bestPathLanguageWeight", 9.5}, {"maxActiveModels", 1500}, {"flatSearch", true}});
    writeFileBytes(store + "/catalogue.json", json({{"models", {{"zh-CN", entry}}}}).dump());
  }

  static inline std::optional<Site> site_;
  static inline std::optional<ModelServer> server_;
};

// The batch decoder's words for the speech (PCM at the model's 8 kHz), with the library's own
// search settings, written as a final's words are; empty when it fails.
std::string batchDecoderText(const std::string& pcm, const std::string& model,
                             const std::string& work) {
  writeFileBytes(work + "/speech.raw", pcm);
  writeFileBytes(work + "/ctl", "speech\n");
  const RunResult batch =
      runBinary("/usr/bin/pocketsphinx_batch", {"-adcin",  "yes",
                                                "-cepdir", work,
                                                "-cepext", ".raw",
                                                "-adchdr", "0",
                                                "-ctl",    work + "/ctl",
                                                "-hyp",    work + "/hyp",
                                                "-hmm",    model + "/acoustic-model",
                                                "-lm",     model + "/zh_CN.lm.bin",
                                                "-dict",   model + "/zh_CN.dic",
                                                "-logfn",  "/dev/null"},
                "");
  EXPECT_EQ(batch.status, 0) << batch.err;
  std::string hyp = fs::exists(work + "/hyp") ? readFileBytes(work + "/hyp") : "";
  hyp = hyp.substr(0, hyp.rfind(" (speech"));  // "<words> (speech <score>)"
  std::vector<SpokenWord> words;
  for (std::size_t at = 0; at < hyp.size();) {
    const std::size_t end = std::min(hyp.find(' ', at), hyp.size());
    if (end > at) words.push_back({.text = hyp.substr(at, end - at), .confidence = {}});
    at = end + 1;
  }
  std::string text;
  for (const WrittenRun& run : writeTranscript(words, "zh-CN", true, {})) text += run.text;
  return text;
}

// The characters of a text without spaces and punctuation (ASCII's, general, CJK and fullwidth),
// which a final adds at its pauses.
std::u32string withoutPunctuation(const std::string& text) {
  std::u32string kept;
  for (char32_t c : codePoints(text)) {
    const bool mark =
        (c < 0x80 && (std::ispunct(static_cast<int>(c)) || std::isspace(static_cast<int>(c)))) ||
        (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
        (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20);
    if (!mark) kept.push_back(c);
  }
  return kept;
}

// Installed by serve, the model recognises the speech of the session that installed it, sent
// at 44.1 kHz in runs of 5 ms frames between frames of 1000 ms (neither of which is a whole
// number of the recognizer's pieces once converted to its 8 kHz): with the flat search its entry
// asks for, the finals are the words the batch decoder finds in the audio the host sent, brought
// to 8 kHz by ffmpeg, written as finals are (give or take a character in twenty). A final is
// decoded over its utterance's audio as it ended, never over the audio an early pass guesses.
// (That the final lines do not depend on the frame sizes: the bundled English sample with the
// real recognizer, and at 8 kHz the driver's tables, with pieces of 1 to 80,000 samples. A
// session with a model already installed: the English catalogue's installation.)
TEST_F(MandarinModel, InstalledByServeItRecognisesSpeechSentAt44KilohertzAndInOddFrames) {
  const std::string sent = ffmpegPcm({"-i", kSpeech}, "[0:a]anull", 44100);
  ASSERT_FALSE(sent.empty());
  std::vector<int> oddFrames(37, 5);
  oddFrames.push_back(1000);
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", site_->dataHome}};
  options.timeoutSeconds = 600;  // sanitizer builds are slow
  const RunResult run =
      runBinary(QUILLMOR_BINARY, {"serve"},
                startFrame({{"locale", "zh-CN"}, {"sampleRate", 44100}, {"install", true}}) +
                    audioFrames(sent, 44100, oddFrames) + frameBytes(3),
                options);
  const std::vector<std::string> lines = outputLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), R"({"message":"正在下载 zh-CN 语音模型…","type":"status"})");
  EXPECT_EQ(server_->requests(), std::vector<std::string>{"/files/zh-CN-ptm-8k.tar.gz"});
  const std::string ours = finalsOf(run);

  const RunResult probe = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
  EXPECT_EQ(json::parse(probe.out)["locales"]["zh-CN"], "installed") << probe.out;

  const TempDir work;
  writeFileBytes(work / "sent.raw", sent);
  const std::string at8k = ffmpegPcm(
      {"-f", "s16le", "-ar", "44100", "-ac", "1", "-i", work / "sent.raw"}, "[0:a]anull", 8000);
  const std::string theirs = batchDecoderText(at8k, site_->store + "/zh-CN/model", work.path());
  const std::u32string theirCharacters = withoutPunctuation(theirs);
  const std::u32string ourCharacters = withoutPunctuation(ours);
  EXPECT_GE(theirCharacters.size(), 10u) << theirs;
  EXPECT_LE(editDistance(theirCharacters, ourCharacters) * 20,
            std::max<std::size_t>(theirCharacters.size(), 20))
      << "batch " << theirs << ", ours " << ours;
}

// A model whose settings ask for the widest search they may (the lowest language weight, the
// highest word insertion penalty, the widest beams, the most active models and Gaussians, no
// lookahead, the flat search) is installed with them and recognises a few seconds of speech to
// its finals and done: the search stays bounded (a hang, or memory without end, fails here).
TEST(MandarinModelSearch, TheWidestSearchTheSettingsAllowEndsWithItsFinals) {
  if (!fs::exists(kArchive) || !fs::exists(kSpeech)) {
    GTEST_SKIP() << "no Mandarin model or speech at " << kShared
                 << " (the team's shared folder beside the source): nothing to test with";
  }
  Site site;
  fs::create_directories(site.store);
  fs::create_symlink(kArchive, site.served + "/zh-CN-ptm-8k.tar.gz");
  ModelServer server(site.served);
  const json entry =
      archiveEntry(server.url("files", "zh-CN-ptm-8k.tar.gz"), {{"languageWeight", 6.5},
                                                                {"wordInsertionPenalty", 0.65},
                                                                {"beam", 1e-48},
                                                                {"wordBeam", 7e-29},
                                                                {"phoneBeam", 1e-48},
                                                                {"maxActiveModels", 3000},
                                                                {"gaussiansPerCodebook", 16},
                                                                {"lookaheadWindow", 0},
                                                                {"flatSearch", true}});
  writeFileBytes(site.store + "/catalogue.json", json({{"models", {{"zh-CN", entry}}}}).dump());
  // The first 2 s of the recording (its first words): the widest search is the slowest there is.
  std::string pcm = ffmpegPcm({"-i", kSpeech}, "[0:a]anull", 16000);
  ASSERT_GT(pcm.size(), 2u * 16000 * 2);
  pcm.resize(2 * 16000 * 2);
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", site.dataHome}};
  options.timeoutSeconds = 600;  // a hang, not a slow machine (sanitizer builds are slow)
  const RunResult run = runBinary(QUILLMOR_BINARY, {"serve"},
                                  startFrame({{"locale", "zh-CN"}, {"sampleRate", 16000}}) +
                                      audioFrames(pcm, 16000) + frameBytes(3),
                                  options);
  const double seconds = static_cast<double>(pcm.size()) / (2 * 16000);
  EXPECT_GE(codePoints(finalsOf(run, seconds)).size(), 4u) << run.out;
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/files/zh-CN-ptm-8k.tar.gz"});
}

std::vector<ArchiveItem> withFeatureParameters(std::vector<ArchiveItem> items,
                                               const std::string& name, const std::string& added) {
  for (ArchiveItem& item : items) {
    if (item.name == name) item.contents += added;
  }
  return items;
}

// A model whose feat.params gives a rate the recognizer does not run at, or none that can be
// read, or one that its acoustic model cannot take, or whose entry's parts or layout do not fit
// its archive, is refused at installation with the status line and one recognition_failed line
// naming the cause, status 1, nothing left in the store.
TEST(ModelSampleRate, AModelOfAnotherRateOrLayoutIsRefusedAtInstallation) {
  const std::string top = "cmusphinx-zh-cn-5.2/";
  const std::string params = top + "zh_cn.cd_cont_5000/feat.params";
  const std::string refused = "cannot install the zh-CN speech model cmusphinx-zh-cn-5.2: ";
  struct Case {
    std::string name;
    std::string added;  // to the feat.params of Debian's 16 kHz model
    std::string message;
    json parts = json::object();  // part paths of the entry that replace the archive's own
  };
  const std::vector<Case> cases = {
      {"96k", "-samprate 96000\n",
       "the acoustic model is for 96000 Hz audio, and the speech recognizer takes models of a "
       "whole number of Hz from 8000 to 48000"},
      {"fractional", "-samprate 8000.5\n", "the acoustic model is for 8000.5 Hz audio"},
      {"word", "-samprate fast\n",
       "the acoustic model's feat.params gives the sample rate \"fast\", which is not a number"},
      // A 16 kHz model's filters reach above what 8 kHz audio holds: the library refuses it.
      {"8k", "-samprate 8000\n-nfft 256\n", "the acoustic model does not load: "},
      // Entries whose parts or layout do not fit the archive: the download is named.
      {"dictionary", "", "has no dictionary zh_CN.dic", {{"dictionary", "zh_CN.dic"}}},
      {"layout",
       "",
       "has no acoustic model model/zh_cn.cd_cont_5000",
       {{"acousticModel", "model/zh_cn.cd_cont_5000"}}},
  };
  const TempDir servedDir, dataHome;
  const std::string store = dataHome.path() + "/quillmor-speech/models";
  fs::create_directories(store);
  ModelServer server(servedDir.path());
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome.path()}};
  for (const Case& c : cases) {
    const std::string archive = servedDir / (c.name + ".tar.gz");
    writeTarGz(archive, withFeatureParameters(chineseTestModelItems(top), params, c.added));
    // Appended rather than "{" + parts: GCC 12's optimiser takes that concatenation for an
    // overlapping copy.
    std::string entryText = "{";
    entryText += chineseTestModelParts(top);
    entryText += "}";
    json entry = json::parse(entryText);
    entry.update(c.parts);
    json catalogue = {{"models", {{"zh-CN", entry}}}};
    catalogue["models"]["zh-CN"]["name"] = "cmusphinx-zh-cn-5.2";
    catalogue["models"]["zh-CN"]["downloads"] = {{{"url", server.url("files", c.name + ".tar.gz")},
                                                  {"size", fs::file_size(archive)},
                                                  {"sha256", sha256OfFile(archive)}}};
    writeFileBytes(store + "/catalogue.json", catalogue.dump());
    const RunResult run = runBinary(QUILLMOR_BINARY, {"serve"},
                                    startFrame({{"locale", "zh-CN"}}) + frameBytes(3), options);
    expectEndedByItself(run, 1);
    const std::vector<std::string> lines = outputLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << run.out;
    EXPECT_EQ(lines[0], R"({"message":"正在下载 zh-CN 语音模型…","type":"status"})");
    const json error = json::parse(lines[1]);
    EXPECT_EQ(error["code"], "recognition_failed") << lines[1];
    std::string download = "the download from ";
    download += server.url("files", c.name + ".tar.gz");
    download += " ";
    const std::string expected = refused + (c.parts.empty() ? "" : download) + c.message;
    EXPECT_EQ(error["message"].get<std::string>().rfind(expected, 0), 0u) << lines[1];
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(store)) {
      left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"catalogue.json"})) << c.name;
  }
}

}  // namespace
}  // namespace quillmor_speech
