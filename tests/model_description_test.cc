// The store's checks of a model follow the engine's description alone: a made-up engine of two
// parts (a folder whose weights file begins "GGUF", and a token list that begins "TOK1") and
// three settings of its own drives the completeness check and the settings parser, and
// PocketSphinx's description is not consulted for it.
#include "platform/models/model_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/models/model_completeness.h"
#include "platform/models/search_settings.h"
#include "platform/pocketsphinx/model_description.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

namespace fs = std::filesystem;

ModelDescription madeUpEngine() {
  ModelDescription description;
  ModelPartDescription weights{"weights", "weights",       &ModelFiles::acousticModel,
                               true,      {"config.json"}, {"weights.bin", "config.json", "vocab"},
                               {}};
  weights.beginning = LeadingBytes{"weights.bin", {"GGUF"}, "a weights file"};
  ModelPartDescription tokens{"tokens", "token list", &ModelFiles::dictionary, false, {}, {}, {}};
  tokens.beginning = LeadingBytes{"", {"TOK1"}, "a token list"};
  description.parts = {weights, tokens};
  description.settings = {{"temperature", "--temp", SettingKind::number, 0, 2},
                          {"threads", "--threads", SettingKind::whole, 1, 8},
                          {"greedy", "--greedy", SettingKind::flag, 0, 1}};
  return description;
}

// A shortcoming as the rows state it: part, held file, problem, path relative to the model.
using Expected = std::optional<std::tuple<std::size_t, bool, ModelPartProblem, std::string>>;

Expected relativeTo(const std::string& root, const std::optional<ModelShortcoming>& found) {
  if (!found) return std::nullopt;
  std::string path = found->path;
  if (path.rfind(root + "/", 0) == 0) path = path.substr(root.size() + 1);
  return std::tuple{found->part, found->heldFile, found->problem, path};
}

TEST(ModelDescription, TheCompletenessCheckFollowsTheDescriptionsParts) {
  const TempDir temp;
  const std::string& root = temp.path();
  const ModelDescription engine = madeUpEngine();
  ModelFiles files;
  files.acousticModel = root + "/w";
  files.dictionary = root + "/tokens";
  files.languageModel = root + "/nothing here";  // a field the made-up engine does not use
  using P = ModelPartProblem;
  // Each row changes the model one step and names the first shortcoming the check then finds.
  const std::vector<std::tuple<std::string, std::function<void()>, Expected>> steps = {
      {"no folder", [] {}, std::tuple{0, false, P::missing, "w"}},
      {"an empty folder", [&] { fs::create_directory(root + "/w"); },
       std::tuple{0, true, P::missing, "w/config.json"}},
      {"an empty held file", [&] { writeFileBytes(root + "/w/config.json", ""); },
       std::tuple{0, true, P::empty, "w/config.json"}},
      {"no weights", [&] { writeFileBytes(root + "/w/config.json", "{}"); },
       std::tuple{0, true, P::missing, "w/weights.bin"}},
      {"weights beginning as another engine's model definition",
       [&] { writeFileBytes(root + "/w/weights.bin", "BMDF...."); },
       std::tuple{0, true, P::notRecognised, "w/weights.bin"}},
      {"weights cut short of their beginning",
       [&] { writeFileBytes(root + "/w/weights.bin", "GG"); },
       std::tuple{0, true, P::notRecognised, "w/weights.bin"}},
      {"no token list", [&] { writeFileBytes(root + "/w/weights.bin", "GGUF\x03\x00"); },
       std::tuple{1, false, P::missing, "tokens"}},
      {"an empty token list", [&] { writeFileBytes(root + "/tokens", ""); },
       std::tuple{1, false, P::empty, "tokens"}},
      {"a token list of another beginning", [&] { writeFileBytes(root + "/tokens", "0.3\n"); },
       std::tuple{1, false, P::notRecognised, "tokens"}},
      {"complete", [&] { writeFileBytes(root + "/tokens", "TOK1 a b c\n"); }, std::nullopt},
      // A folder named as another engine's file is no concern of this one; one named as this
      // engine's file is.
      {"a folder at another engine's file name", [&] { fs::create_directory(root + "/w/mdef"); },
       std::nullopt},
      {"a folder at the engine's file name", [&] { fs::create_directory(root + "/w/vocab"); },
       std::tuple{0, false, P::specialFile, "w/vocab"}},
  };
  for (const auto& [what, change, expected] : steps) {
    change();
    EXPECT_EQ(relativeTo(root, findModelShortcoming(files, engine)), expected) << what;
  }

  // The same files read by PocketSphinx's description are not its model.
  fs::remove(root + "/w/vocab");
  ASSERT_EQ(findModelShortcoming(files, engine), std::nullopt);
  EXPECT_EQ(relativeTo(root, findModelShortcoming(files, pocketSphinxModelDescription())),
            (std::tuple{std::size_t{0}, true, P::missing, std::string("w/mdef")}));
}

TEST(ModelDescription, TheSettingsParserAcceptsTheDescriptionsSettingsAlone) {
  const ModelDescription engine = madeUpEngine();
  using K = SettingKind;
  struct Case {
    std::string search;
    SearchSettings settings;  // when accepted
    std::string message;      // when refused
  };
  const std::vector<Case> cases = {
      {R"({"threads":4,"greedy":true,"temperature":0.5})",
       {{"--temp", 0.5, K::number}, {"--threads", 4, K::whole}, {"--greedy", 1, K::flag}},
       ""},
      {R"({"greedy":false,"temperature":2})",
       {{"--temp", 2, K::number}, {"--greedy", 0, K::flag}},
       ""},
      {R"({})", {}, ""},
      {R"({"threads":2.5})",
       {},
       R"(: "search" setting "threads" must be a whole number between 1 and 8)"},
      {R"({"threads":9})",
       {},
       R"(: "search" setting "threads" must be a whole number between 1 and 8)"},
      {R"({"temperature":-0.1})",
       {},
       R"(: "search" setting "temperature" must be a number between 0 and 2)"},
      {R"({"greedy":1})", {}, R"(: "search" setting "greedy" must be true or false)"},
      {R"({"beam":1e-20})", {}, R"(: "search" has no setting "beam")"},
      {R"([])", {}, R"(: "search" must be an object)"},
  };
  for (const Case& c : cases) {
    StatusOr<SearchSettings> parsed =
        parseSearchSettings(nlohmann::json::parse(c.search), "made-up", engine);
    if (c.message.empty()) {
      ASSERT_TRUE(parsed) << c.search << ": " << parsed.status().description();
      EXPECT_EQ(*parsed, c.settings) << c.search;
      // Written back under the description's names, it reads as the same settings.
      const nlohmann::json written = searchSettingsJson(*parsed, engine);
      EXPECT_EQ(written, nlohmann::json::parse(c.search)) << c.search;
      StatusOr<SearchSettings> again = parseSearchSettings(written, "manifest", engine);
      ASSERT_TRUE(again) << c.search;
      EXPECT_EQ(*again, c.settings) << c.search;
    } else {
      ASSERT_FALSE(parsed) << c.search;
      EXPECT_EQ(parsed.status().description(), "made-up" + c.message);
    }
  }
  EXPECT_EQ(searchSettingNames(engine),
            (std::vector<std::string>{"temperature", "threads", "greedy"}));
  // PocketSphinx's description knows none of them.
  StatusOr<SearchSettings> other = parseSearchSettings(
      nlohmann::json::parse(R"({"temperature":1})"), "catalogue", pocketSphinxModelDescription());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.status().description(), R"(catalogue: "search" has no setting "temperature")");
}

TEST(ModelDescriptionDeathTest, ASecondEnginesDescriptionIsRefused) {
  // Every test program has PocketSphinx's installed; installing it again changes nothing.
  installModelDescription(pocketSphinxModelDescription());
  EXPECT_EQ(&modelDescription(), &pocketSphinxModelDescription());
  const ModelDescription engine = madeUpEngine();
  EXPECT_DEATH(installModelDescription(engine), "a second engine's model description");
  EXPECT_EQ(&modelDescription(), &pocketSphinxModelDescription());
}

}  // namespace
}  // namespace quillmor_speech
