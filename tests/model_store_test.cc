// The model store without the network: locale matching, where models are found, and the status
// of each locale's model, all against a temporary XDG_DATA_HOME.
#include "platform/models/model_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

#include "platform/models/model_catalogue.h"
#include "platform/models/model_check_stamp.h"
#include "platform/models/model_lock.h"
#include "platform/models/model_paths.h"
#include "platform/models/search_settings.h"
#include "platform/pocketsphinx/model_assets.h"
#include "platform/pocketsphinx/pocketsphinx_engine.h"
#include "probe/probe.h"
#include "support/model_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

namespace fs = std::filesystem;

const char* const kSystemModel = "/usr/share/pocketsphinx/model/en-us";

TEST(CanonicalLocale, RequestsNamingTheSameModelMeetInOneName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en-US", "en-US"},           {"en_US", "en-US"},          {"en-us", "en-US"},
      {"EN-us", "en-US"},           {"en_US.UTF-8", "en-US"},    {"en", "en-US"},
      {"en-Latn-US", "en-US"},      {"zh-CN", "zh-CN"},          {"zh_CN", "zh-CN"},
      {"zh-Hans-CN", "zh-CN"},      {"zh-Hans", "zh-CN"},        {"zh", "zh-CN"},
      {"zh_CN.GB2312", "zh-CN"},    {"zh-TW", "zh-TW"},          {"zh-Hant", "zh-TW"},
      {"zh-Hant-CN", "zh-Hant-CN"}, {"en-GB", "en-GB"},          {"fr_FR@euro", "fr-FR"},
      {"", std::nullopt},           {"C", std::nullopt},         {"POSIX", std::nullopt},
      {"und", std::nullopt},        {"x-private", std::nullopt}, {"en-", std::nullopt},
      {"-US", std::nullopt},        {"en US", std::nullopt},     {"../en-US", std::nullopt},
      {"en-US/..", std::nullopt},   {"english", std::nullopt},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(canonicalLocale(request), expected) << "\"" << request << "\"";
  }
}

// A temporary XDG_DATA_HOME whose store is `store`, removed afterwards.
class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataHome_ = dataHomeDir_.path();
    store_ = dataHome_ + "/quillmor-speech/models";
  }

  void writeCatalogue(const std::string& text) {
    fs::create_directories(store_);
    writeFileBytes(store_ + "/catalogue.json", text);
  }

  // A small complete model in the store under `locale`, as an installation leaves it.
  void placeStoreModel(const std::string& locale) {
    std::string root = store_ + "/" + locale;
    fs::create_directories(root + "/am");
    writeFileBytes(root + "/am/mdef", "0.3\n");
    writeFileBytes(root + "/words.dict", "hello HH AH L OW\n");
    writeFileBytes(root + "/words.lm", "\\data\\\n");
    writeFileBytes(root + "/" + kModelManifest,
                   R"({"name":"test","acousticModel":"am","dictionary":"words.dict",)"
                   R"("languageModel":"words.lm"})");
  }

  TempDir dataHomeDir_;
  std::string dataHome_;
  std::string store_;
  ScopedEnvironment xdg_{"XDG_DATA_HOME", std::nullopt};
  std::optional<ScopedEnvironment> env_;
  void useStore() { env_.emplace("XDG_DATA_HOME", dataHome_); }
};

const char kTestCatalogue[] = R"({"models":{"en_GB":{"name":"test-en-gb",
  "downloads":[{"url":"http://127.0.0.1:9/en-gb.tar.gz"}],
  "acousticModel":"am","dictionary":"words.dict","languageModel":"words.lm"}}})";

TEST_F(ModelStoreTest, StoreFollowsXdgDataHomeThenHome) {
  ScopedEnvironment home("HOME", dataHome_ + "/home");
  env_.emplace("XDG_DATA_HOME", dataHome_);
  EXPECT_EQ(userModelStore(), store_);
  env_.reset();
  env_.emplace("XDG_DATA_HOME", dataHome_ + "/");
  EXPECT_EQ(userModelStore(), store_);
  env_.reset();
  env_.emplace("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(userModelStore(), dataHome_ + "/home/.local/share/quillmor-speech/models");
  env_.reset();
  env_.emplace("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(userModelStore(), dataHome_ + "/home/.local/share/quillmor-speech/models");
}

TEST_F(ModelStoreTest, StatusesFromSystemModelShippedCatalogueAndNothing) {
  useStore();
  const std::vector<std::pair<std::string, AssetInventoryStatus>> cases = {
      {"en-US", AssetInventoryStatus::installed},   {"en_US", AssetInventoryStatus::installed},
      {"en-us", AssetInventoryStatus::installed},   {"zh-CN", AssetInventoryStatus::supported},
      {"zh_CN", AssetInventoryStatus::supported},   {"zh-Hans-CN", AssetInventoryStatus::supported},
      {"zh-TW", AssetInventoryStatus::unsupported}, {"fr-FR", AssetInventoryStatus::unsupported},
      {"", AssetInventoryStatus::unsupported},      {"no such", AssetInventoryStatus::unsupported},
  };
  for (const auto& [locale, status] : cases) {
    EXPECT_EQ(modelStatus(locale), status) << locale;
  }
  // Asking creates nothing in the store.
  EXPECT_FALSE(fs::exists(dataHome_ + "/quillmor-speech"));

  std::optional<ModelFiles> system = findInstalledModel("en_US");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->acousticModel, std::string(kSystemModel) + "/en-us");
  EXPECT_EQ(system->dictionary, std::string(kSystemModel) + "/cmudict-en-us.dict");
  EXPECT_EQ(system->languageModel, std::string(kSystemModel) + "/en-us.lm.bin");
  EXPECT_EQ(modelInstallationRequest("en-US"), nullptr);
}

TEST_F(ModelStoreTest, CatalogueInTheStoreReplacesTheShippedOne) {
  useStore();
  writeCatalogue(kTestCatalogue);
  EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported);
  EXPECT_EQ(modelStatus("zh-CN"), AssetInventoryStatus::unsupported);
  EXPECT_EQ(modelStatus("en-US"), AssetInventoryStatus::installed);
  EXPECT_NE(modelInstallationRequest("en-GB"), nullptr);
  try {
    modelInstallationRequest("zh-CN");
    ADD_FAILURE() << "no request expected for zh-CN";
  } catch (const SpeechError& error) {
    EXPECT_STREQ(error.what(), "no downloadable speech model for zh-CN");
  }
}

// A valid en-GB catalogue text with one more entry field, such as R"("lowSpeedLimit":1)".
std::string withSetting(const std::string& field) {
  return R"({"models":{"en-GB":{"name":"x","downloads":[{"url":"http://h/a"}],)"
         R"("acousticModel":"a","dictionary":"d","languageModel":"l",)" +
         field + "}}}";
}

TEST(ModelCatalogue, TransferSettingsTakeTheirOwnUnitsBounds) {
  struct Case {
    std::string field;
    long connect, lowSpeed, lowSpeedTime;
  };
  const std::vector<Case> cases = {
      {R"("name2":0)", 30, 1000, 60},  // the defaults
      {R"("lowSpeedLimit":500000)", 30, 500000, 60},
      {R"("lowSpeedLimit":104857600)", 30, 104857600, 60},
      {R"("lowSpeedTimeSeconds":86400,"connectTimeoutSeconds":5)", 5, 1000, 86400},
  };
  for (const Case& c : cases) {
    StatusOr<Catalogue> catalogue = parseCatalogue(withSetting(c.field), "test");
    ASSERT_TRUE(catalogue) << c.field << ": " << catalogue.status().description();
    const CatalogueEntry& entry = catalogue->at("en-GB");
    EXPECT_EQ(entry.connectTimeoutSeconds, c.connect) << c.field;
    EXPECT_EQ(entry.lowSpeedLimit, c.lowSpeed) << c.field;
    EXPECT_EQ(entry.lowSpeedTimeSeconds, c.lowSpeedTime) << c.field;
  }
}

// A file: URL names an absolute path of this machine, its escapes decoded; any other file: URL
// makes the catalogue invalid.
TEST(ModelCatalogue, AFileUrlNamesAnAbsoluteLocalPath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///srv/models/zh-cn.tar.gz", "/srv/models/zh-cn.tar.gz"},
      {"FILE://LocalHost/srv/my%20models/a%2etar", "/srv/my models/a.tar"},
      {"file:///srv/%E6%A8%A1%e5%9e%8b.tar", "/srv/模型.tar"},
      {"file:///srv/a#b?c", "/srv/a#b?c"},
      {"file:zh-cn.tar.gz", std::nullopt},
      {"file:/srv/zh-cn.tar.gz", std::nullopt},
      {"file://server/srv/zh-cn.tar.gz", std::nullopt},
      {"file://localhost.example/srv/a", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:///srv/a%2", std::nullopt},
      {"file:///srv/a%zz", std::nullopt},
      {"file:///srv/a%00b", std::nullopt},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_TRUE(isFileUrl(url)) << url;
    EXPECT_EQ(localPathOfFileUrl(url), path) << url;
    const std::string text = R"({"models":{"en-GB":{"name":"x","downloads":[{"url":")" + url +
                             R"("}],"acousticModel":"a","dictionary":"d","languageModel":"l"}}})";
    StatusOr<Catalogue> catalogue = parseCatalogue(text, "test");
    EXPECT_EQ(catalogue.isOk(), path.has_value()) << url;
    if (!path) {
      EXPECT_EQ(catalogue.status().description(),
                R"(catalogue test, model "en-GB", download 1: "url" must be file:// and an )"
                R"(absolute path, such as file:///srv/models/zh-cn.tar.gz (a file of this )"
                R"(machine, %XX escapes decoded))")
          << url;
    }
  }
  for (const std::string url : {"http://h/a", "https://h/file:///a", "filer:///a"}) {
    EXPECT_FALSE(isFileUrl(url)) << url;
    EXPECT_EQ(localPathOfFileUrl(url), std::nullopt) << url;
  }
}

TEST(ModelCatalogue, SearchSettingsAreAClosedListOfBoundedNumbersAndSwitches) {
  struct Case {
    std::string search;
    SearchSettings settings;  // when accepted
    std::string message;      // when refused
  };
  constexpr SettingKind number = SettingKind::number, whole = SettingKind::whole,
                        flag = SettingKind::flag;
  const std::vector<Case> cases = {
      {R"({})", {}, ""},
      {R"({"maxActiveModels":1500,"bestPathLanguageWeight":9.5,"languageWeight":8})",
       {{"-lw", 8, number}, {"-bestpathlw", 9.5, number}, {"-maxhmmpf", 1500, whole}},
       ""},
      {R"({"beam":1e-15,"lookaheadWindow":0,"scoreDownsampling":4,"gaussiansPerCodebook":16})",
       {{"-beam", 1e-15, number},
        {"-topn", 16, whole},
        {"-pl_window", 0, whole},
        {"-ds", 4, whole}},
       ""},
      {R"({"wordInsertionPenalty":1e-20,"maxWordsPerFrame":1.0})",
       {{"-wip", 1e-20, number}, {"-maxwpf", 1, whole}},
       ""},
      // The widest search the settings allow: the recognizer's own width.
      {R"({"languageWeight":6.5,"wordInsertionPenalty":0.65,"beam":1e-48,"wordBeam":7e-29,)"
       R"("phoneBeam":1e-48,"maxActiveModels":3000})",
       {{"-lw", 6.5, number},
        {"-wip", 0.65, number},
        {"-beam", 1e-48, number},
        {"-wbeam", 7e-29, number},
        {"-pbeam", 1e-48, number},
        {"-maxhmmpf", 3000, whole}},
       ""},
      {R"({"flatSearch":true,"maxActiveModels":1500})",
       {{"-maxhmmpf", 1500, whole}, {"-fwdflat", 1, flag}},
       ""},
      {R"({"flatSearch":false})", {{"-fwdflat", 0, flag}}, ""},
      {R"({"flatSearch":1})", {}, R"(: "search" setting "flatSearch" must be true or false)"},
      {R"({"flatSearch":"yes"})", {}, R"(: "search" setting "flatSearch" must be true or false)"},
      {R"([9.5])", {}, R"(: "search" must be an object)"},
      {R"({"fwdflat":"yes"})", {}, R"(: "search" has no setting "fwdflat")"},
      {R"({"-lw":8})", {}, R"(: "search" has no setting "-lw")"},
      {R"({"languageWeight":"8"})",
       {},
       R"(: "search" setting "languageWeight" must be a number between 6.5 and 40)"},
      {R"({"languageWeight":0.5})",
       {},
       R"(: "search" setting "languageWeight" must be a number between 6.5 and 40)"},
      // Settings that would widen the search past the recognizer's own: each lets more words
      // end in a frame, and the session's time and memory grow without bound.
      {R"({"languageWeight":6.4})",
       {},
       R"(: "search" setting "languageWeight" must be a number between 6.5 and 40)"},
      {R"({"languageWeight":1,"wordInsertionPenalty":1})",
       {},
       R"(: "search" setting "languageWeight" must be a number between 6.5 and 40)"},
      {R"({"wordInsertionPenalty":1})",
       {},
       R"(: "search" setting "wordInsertionPenalty" must be a number between 1e-20 and 0.65)"},
      {R"({"wordBeam":1e-30})",
       {},
       R"(: "search" setting "wordBeam" must be a number between 7e-29 and 1e-05)"},
      {R"({"phoneBeam":1e-100})",
       {},
       R"(: "search" setting "phoneBeam" must be a number between 1e-48 and 1e-05)"},
      {R"({"beam":1e-100})",
       {},
       R"(: "search" setting "beam" must be a number between 1e-48 and 1e-15)"},
      {R"({"maxActiveModels":3001})",
       {},
       R"(: "search" setting "maxActiveModels" must be a whole number between 100 and 3000)"},
      {R"({"gaussiansPerCodebook":64})",
       {},
       R"(: "search" setting "gaussiansPerCodebook" must be a whole number between 1 and 16)"},
      {R"({"bestPathLanguageWeight":true})",
       {},
       R"(: "search" setting "bestPathLanguageWeight" must be a number between 1 and 40)"},
      {R"({"beam":1e-10})",
       {},
       R"(: "search" setting "beam" must be a number between 1e-48 and 1e-15)"},
      {R"({"maxActiveModels":1500.5})",
       {},
       R"(: "search" setting "maxActiveModels" must be a whole number between 100 and 3000)"},
      {R"({"maxActiveModels":-1})",
       {},
       R"(: "search" setting "maxActiveModels" must be a whole number between 100 and 3000)"},
      {R"({"scoreDownsampling":1e300})",
       {},
       R"(: "search" setting "scoreDownsampling" must be a whole number between 1 and 4)"},
  };
  for (const Case& c : cases) {
    StatusOr<Catalogue> catalogue = parseCatalogue(withSetting(R"("search":)" + c.search), "test");
    if (c.message.empty()) {
      ASSERT_TRUE(catalogue) << c.search << ": " << catalogue.status().description();
      EXPECT_EQ(catalogue->at("en-GB").parts.search, c.settings) << c.search;
      // The manifest's copy reads back as the same settings.
      StatusOr<SearchSettings> again = parseSearchSettings(
          searchSettingsJson(c.settings, modelDescription()), "manifest", modelDescription());
      ASSERT_TRUE(again) << c.search;
      EXPECT_EQ(*again, c.settings) << c.search;
    } else {
      ASSERT_FALSE(catalogue) << c.search;
      EXPECT_EQ(catalogue.status().description(), R"(catalogue test, model "en-GB")" + c.message);
    }
  }
}

TEST_F(ModelStoreTest, BrokenCatalogueOffersNothingAndTheRequestSaysWhy) {
  useStore();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "is not valid JSON"},
      {R"({"model":{}})", "has no \"models\" object"},
      {R"({"models":{"zz top":{}}})", "model \"zz top\": not a locale identifier"},
      {R"({"models":{"en-GB":{"name":"x","downloads":[],"acousticModel":"a",)"
       R"("dictionary":"d","languageModel":"l"}}})",
       "\"downloads\" must be a non-empty list"},
      {R"({"models":{"en-GB":{"name":"x","downloads":[{"url":"http://h/a"}],)"
       R"("acousticModel":"../a","dictionary":"d","languageModel":"l"}}})",
       "\"acousticModel\" must be a relative path without \"..\""},
      {R"({"models":{"en-GB":{"name":"x","downloads":[{"url":"http://h/a","sha256":"ab"}],)"
       R"("acousticModel":"a","dictionary":"d","languageModel":"l"}}})",
       "\"sha256\" must be 64 hexadecimal digits"},
      {R"({"models":{"en-GB":{"name":"x","downloads":[{"url":"http://h/a","format":"file"}],)"
       R"("acousticModel":"a","dictionary":"d","languageModel":"l"}}})",
       "\"path\" must be a non-empty text"},
      {withSetting(R"("search":{"languageWeight":1,"wordInsertionPenalty":1})"),
       "\"search\" setting \"languageWeight\" must be a number between 6.5 and 40"},
      {withSetting(R"("lowSpeedLimit":0)"), "\"lowSpeedLimit\" must be between 1 and 104857600"},
      {withSetting(R"("lowSpeedLimit":104857601)"),
       "\"lowSpeedLimit\" must be between 1 and 104857600"},
      {withSetting(R"("lowSpeedLimit":-5)"), "\"lowSpeedLimit\" must be a whole number"},
      {withSetting(R"("lowSpeedTimeSeconds":86401)"),
       "\"lowSpeedTimeSeconds\" must be between 1 and 86400"},
      {withSetting(R"("connectTimeoutSeconds":0)"),
       "\"connectTimeoutSeconds\" must be between 1 and 86400"},
  };
  for (const auto& [text, message] : cases) {
    writeCatalogue(text);
    EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::unsupported) << text;
    try {
      modelInstallationRequest("en-GB");
      ADD_FAILURE() << "expected a failure for " << text;
    } catch (const SpeechError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
          << error.what() << " / " << text;
      EXPECT_NE(std::string(error.what()).find(store_ + "/catalogue.json"), std::string::npos)
          << error.what();
    }
  }
  // A symbolic link to nothing is a catalogue that cannot be read, not an absent one.
  fs::remove(store_ + "/catalogue.json");
  fs::create_symlink("nothing-here", store_ + "/catalogue.json");
  EXPECT_EQ(modelStatus("zh-CN"), AssetInventoryStatus::unsupported);
  try {
    modelInstallationRequest("zh-CN");
    ADD_FAILURE() << "expected a failure for a link to nothing";
  } catch (const SpeechError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("cannot read the model catalogue: " + store_ +
                        "/catalogue.json is a symbolic link to nothing"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(ModelStoreTest, StoreModelIsInstalledOnlyWhileComplete) {
  useStore();
  writeCatalogue(kTestCatalogue);
  placeStoreModel("en-GB");
  std::optional<ModelFiles> files = findInstalledModel("en_GB");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->acousticModel, store_ + "/en-GB/am");
  EXPECT_EQ(files->dictionary, store_ + "/en-GB/words.dict");
  EXPECT_EQ(files->languageModel, store_ + "/en-GB/words.lm");
  EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::installed);
  EXPECT_EQ(modelInstallationRequest("en-GB"), nullptr);

  // Each missing part, and a manifest that points outside, make it not installed.
  const std::vector<std::string> breakages = {"am/mdef", "words.dict", "words.lm", kModelManifest};
  for (const std::string& part : breakages) {
    fs::remove(store_ + "/en-GB/" + part);
    EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt) << part;
    EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported) << part;
    placeStoreModel("en-GB");
  }
  // So do a model definition of neither known format and empty files.
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"am/mdef", "mdef\n"}, {"am/mdef", ""}, {"words.dict", ""}, {"words.lm", ""}};
  for (const auto& [part, bytes] : damages) {
    writeFileBytes(store_ + "/en-GB/" + part, bytes);
    EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt) << part << " \"" << bytes << "\"";
    EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported) << part;
    placeStoreModel("en-GB");
  }
  ASSERT_TRUE(findInstalledModel("en-GB"));
  writeFileBytes(store_ + "/en-GB/" + kModelManifest,
                 R"({"acousticModel":"am","dictionary":"../en-GB/words.dict",)"
                 R"("languageModel":"words.lm"})");
  EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt);
  // So does a manifest whose search settings widen the search past the recognizer's own (as an
  // earlier version's bounds let through), and one within the bounds is installed.
  const std::string manifest =
      R"({"acousticModel":"am","dictionary":"words.dict","languageModel":"words.lm","search":)";
  writeFileBytes(store_ + "/en-GB/" + kModelManifest, manifest + R"({"languageWeight":1}})");
  EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt);
  writeFileBytes(store_ + "/en-GB/" + kModelManifest, manifest + R"({"languageWeight":6.5}})");
  EXPECT_TRUE(findInstalledModel("en-GB"));
}

// A stamped model damaged in place, its size and modification time kept, is seen at once by the
// same process that computed its key before; mended, it is installed again.
TEST_F(ModelStoreTest, DamageInPlaceIsSeenByTheProcessThatKeyedTheModelBefore) {
  useStore();
  placeStoreModel("en-GB");
  // The key of files changed in the last second is computed afresh every time: let them settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string root = store_ + "/en-GB";
  std::optional<ModelFiles> files = findInstalledModel("en-GB");
  ASSERT_TRUE(files);
  const std::optional<std::string> key = modelCheckKey(root, *files);
  ASSERT_TRUE(key);
  ASSERT_TRUE(stampModelCheck(root, *key));
  ASSERT_TRUE(findInstalledModel("en-GB"));
  for (const char* part : {"am/mdef", "words.dict", "words.lm"}) {
    const std::string path = root + "/" + part;
    const std::string bytes = readFileBytes(path);
    const fs::file_time_type time = fs::last_write_time(path);
    std::string damaged = bytes;
    damaged.back() = damaged.back() == '\n' ? ' ' : '\n';
    writeFileBytes(path, damaged);
    fs::last_write_time(path, time);
    EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt) << part;
    EXPECT_NE(modelStatus("en-GB"), AssetInventoryStatus::installed) << part;
    writeFileBytes(path, bytes);
    fs::last_write_time(path, time);
    EXPECT_TRUE(findInstalledModel("en-GB")) << part;
    EXPECT_EQ(modelCheckKey(root, *files), key) << part;
  }
}

// The stamp's key covers every entry of the acoustic model folder with its kind (folders too),
// the dictionary, the language model and the manifest's search settings: a stamped model
// changed in any of them no longer matches its stamp and is not installed; put back, it is again.
// Names beginning with "." are this program's own (the library opens none) and are left out. An
// entry the library cannot open as a file, or a folder past the bound on entries, makes the model
// incomplete whether or not it is stamped, and gives no key.
TEST_F(ModelStoreTest, TheStampCoversEveryEntryAndTheSearchSettings) {
  useStore();
  placeStoreModel("en-GB");
  const std::string root = store_ + "/en-GB";
  const std::string manifest = readFileBytes(root + "/" + kModelManifest);
  {
    const std::optional<ModelFiles> files = findInstalledModel("en-GB");
    ASSERT_TRUE(files);
    const std::optional<std::string> key = modelCheckKey(root, *files);
    ASSERT_TRUE(key);
    ASSERT_TRUE(stampModelCheck(root, *key));
  }
  auto manyEntries = [&](int count) {
    fs::create_directories(root + "/am/many");
    for (int i = 0; i < count; ++i) fs::create_directory(root + "/am/many/" + std::to_string(i));
  };
  struct Row {
    std::string change;
    std::function<void()> make;
    std::function<void()> undo;
    bool installed;  // still matches its stamp
  };
  const std::vector<Row> rows = {
      {"an empty folder", [&] { fs::create_directory(root + "/am/extra"); },
       [&] { fs::remove(root + "/am/extra"); }, false},
      {"a folder named as a file the library opens",
       [&] { fs::create_directory(root + "/am/feature_transform"); },
       [&] { fs::remove(root + "/am/feature_transform"); }, false},
      {"a file in a sub-folder",
       [&] {
         fs::create_directory(root + "/am/sub");
         writeFileBytes(root + "/am/sub/notes", "x");
       },
       [&] { fs::remove_all(root + "/am/sub"); }, false},
      {"the manifest's search settings",
       [&] {
         writeFileBytes(root + "/" + kModelManifest, manifest.substr(0, manifest.size() - 1) +
                                                         R"(,"search":{"maxActiveModels":2000}})");
       },
       [&] { writeFileBytes(root + "/" + kModelManifest, manifest); }, false},
      {"a named pipe in a sub-folder",
       [&] {
         fs::create_directory(root + "/am/sub");
         ASSERT_EQ(mkfifo((root + "/am/sub/pipe").c_str(), 0644), 0);
       },
       [&] { fs::remove_all(root + "/am/sub"); }, false},
      {"a named pipe past 4096 entries",
       [&] {
         manyEntries(4100);
         ASSERT_EQ(mkfifo((root + "/am/noisedict").c_str(), 0644), 0);
       },
       [&] {
         fs::remove_all(root + "/am/many");
         fs::remove(root + "/am/noisedict");
       },
       false},
      {"4097 entries", [&] { manyEntries(4095); }, [&] { fs::remove_all(root + "/am/many"); },
       false},
      {"4096 entries: within the bound, but not those stamped", [&] { manyEntries(4094); },
       [&] { fs::remove_all(root + "/am/many"); }, false},
      {"a file and a folder whose names begin with \".\"",
       [&] {
         writeFileBytes(root + "/am/.derived", "x");
         fs::create_directory(root + "/am/.cache");
       },
       [&] {
         fs::remove(root + "/am/.derived");
         fs::remove(root + "/am/.cache");
       },
       true},
  };
  for (const Row& row : rows) {
    row.make();
    EXPECT_EQ(findInstalledModel("en-GB").has_value(), row.installed) << row.change;
    EXPECT_EQ(modelStatus("en-GB") == AssetInventoryStatus::installed, row.installed) << row.change;
    row.undo();
    EXPECT_TRUE(findInstalledModel("en-GB")) << row.change << ", put back";
  }
}

// Holds the locale's installation lock in a child process until the returned pipe end closes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lockPath) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      StatusOr<ModelLock> lock = ModelLock::acquire(lockPath);
      if (!lock) _exit(1);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(release[0], &c, 1) < 0) _exit(1);  // until the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c;
    if (read(ready[0], &c, 1) != 1) throw std::runtime_error("lock holder failed");
    close(ready[0]);
  }
  ~LockHolder() {
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_;
  int release_;
};

TEST_F(ModelStoreTest, LockHeldByAnotherProcessMeansDownloading) {
  useStore();
  writeCatalogue(kTestCatalogue);
  {
    LockHolder holder(store_ + "/en-GB.lock");
    EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::downloading);
    EXPECT_EQ(modelStatus("en_gb"), AssetInventoryStatus::downloading);
    EXPECT_EQ(modelStatus("en-US"), AssetInventoryStatus::installed);
  }
  // A holder that ends without letting go (killed) leaves the file; unheld, it means nothing.
  EXPECT_TRUE(fs::exists(store_ + "/en-GB.lock"));
  EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported);
}

// A holder of the lock in a child process: it takes the lock (waiting for it), says so, and lets
// it go the ordinary way when told to, then ends.
class OrderlyHolder {
 public:
  explicit OrderlyHolder(const std::string& path) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      char c = 0;
      {
        StatusOr<ModelLock> lock = ModelLock::acquire(path);
        c = lock ? 1 : 0;
        if (write(ready_[1], &c, 1) != 1) _exit(1);
        if (read(release_[0], &c, 1) < 0) _exit(1);
      }
      _exit(0);
    }
  }
  // True once the child holds the lock; waits for it.
  bool holds() {
    char c = 0;
    return read(ready_[0], &c, 1) == 1 && c == 1;
  }
  // Lets the lock go and waits for the child's end.
  void release() {
    char c = 0;
    if (write(release_[1], &c, 1) != 1) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~OrderlyHolder() {
    if (pid_ > 0) release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// A holder that lets go removes the lock file, and a process that waited on the removed file
// holds the path's new one once it has the lock, never the removed file beside another holder.
TEST_F(ModelStoreTest, TheLockFileGoesWithItsHolderAndAWaiterLocksThePathsNewFile) {
  fs::create_directories(store_);
  const std::string path = store_ + "/en-GB.lock";
  OrderlyHolder first(path);
  ASSERT_TRUE(first.holds());
  OrderlyHolder waiter(path);
  // Give the waiter time to open the file and wait on it (the outcome is the same if not).
  usleep(200 * 1000);
  first.release();
  ASSERT_TRUE(waiter.holds());
  EXPECT_TRUE(isModelLockHeld(path)) << "the waiter holds a file the path no longer names";
  waiter.release();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(isModelLockHeld(path));
}

// The probe line over the real store, from a child process whose stdout is a pipe.
std::string probeLineWithStore() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    try {
      std::unique_ptr<SpeechEngine> engine = makePocketSphinxEngine();
      probe(*engine);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

// The "os" text as the probe writes it, JSON-escaped ("/" as "\/").
std::string expectedOsJson() {
  std::string name;
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    name = line.substr(12);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
  }
  struct utsname uts;
  uname(&uts);
  std::string text = name + ", " + uts.sysname + " " + uts.release;
  std::string escaped;
  for (char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  return escaped;
}

TEST_F(ModelStoreTest, ProbeLineOverTheStoreOnAFreshMachine) {
  useStore();
  const std::string prefix = R"({"locales":{"en-US":"installed","zh-CN":")";
  const std::string suffix =
      R"("},"os":")" + expectedOsJson() + R"(","supported":true,"type":"probe"})" + "\n";
  EXPECT_EQ(probeLineWithStore(), prefix + "downloadable" + suffix);
  fs::create_directories(store_);
  {
    LockHolder holder(store_ + "/zh-CN.lock");
    EXPECT_EQ(probeLineWithStore(), prefix + "downloading" + suffix);
  }
  placeStoreModel("zh-CN");
  EXPECT_EQ(probeLineWithStore(), prefix + "installed" + suffix);
}

TEST_F(ModelStoreTest, RealBinaryProbeWithAFreshStore) {
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome_}};
  options.keepStdinOpen = true;
  RunResult r = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.exitedNormally);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"locales":{"en-US":"installed","zh-CN":"downloadable"},"os":")" +
                       expectedOsJson() + R"(","supported":true,"type":"probe"})" + "\n");
  EXPECT_FALSE(fs::exists(dataHome_ + "/quillmor-speech"));
}

// Whatever stands in the place of a file the program reads by path (a named pipe, a link to
// /dev/zero, a directory, a symbolic link loop or one to nothing, a file far too large) is
// refused at once: probe writes its line without waiting, reading without end or failing, and
// the catalogue or model that it stands for is not there. A catalogue in the store that cannot be
// read (a link to nothing too: only a path with nothing at it is absent) is not replaced by the
// shipped one.
TEST_F(ModelStoreTest, SpecialFilesInTheStoreAreRefusedAtOnce) {
  using Make = void (*)(const std::string&);
  const std::vector<std::pair<std::string, Make>> specials = {
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"a link to /dev/zero",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
      {"a directory", [](const std::string& path) { fs::create_directory(path); }},
      {"a symbolic link loop",
       [](const std::string& path) { fs::create_symlink(fs::path(path).filename(), path); }},
      {"a symbolic link to nothing",
       [](const std::string& path) { fs::create_symlink("nothing-here", path); }},
  };
  // Where each stands, what zh-CN's status then is, and for a file read whole, a valid content
  // that is refused once padded beyond 1 MiB. A model part stands in a complete model.
  const std::string offer = R"({"models":{"zh-CN":{"name":"z","downloads":[{"url":"https://h/z"}],)"
                            R"("acousticModel":"am","dictionary":"d","languageModel":"l"}}})";
  const std::string manifest = R"({"name":"test","acousticModel":"am","dictionary":"words.dict",)"
                               R"("languageModel":"words.lm"})";
  const std::vector<std::tuple<std::string, std::string, std::string>> places = {
      {"catalogue.json", "unsupported", offer},
      {"zh-CN/" + std::string(kModelManifest), "downloadable", manifest},
      {"zh-CN/am/mdef", "downloadable", ""},
      {"zh-CN/am/means", "downloadable", ""},
      {"zh-CN/words.dict", "downloadable", ""},
      {"zh-CN/words.lm", "downloadable", ""},
  };
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome_}};
  options.timeoutSeconds = 60;  // only a probe that waits on a special file runs this long
  const std::string os = expectedOsJson();
  auto expectProbe = [&](const std::string& zh, const std::string& what) {
    const RunResult run = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
    EXPECT_FALSE(run.timedOut) << what;
    expectEndedByItself(run, 0);
    EXPECT_EQ(run.out, R"({"locales":{"en-US":"installed","zh-CN":")" + zh + R"("},"os":")" + os +
                           R"(","supported":true,"type":"probe"})" + "\n")
        << what;
  };
  for (const auto& [place, zh, content] : places) {
    const std::string path = store_ + "/" + place;
    const bool inModel = place.starts_with("zh-CN/");
    auto prepare = [&] {
      fs::remove_all(store_);
      fs::create_directories(store_);
      if (inModel) placeStoreModel("zh-CN");
      fs::remove(path);
    };
    for (const auto& [kind, make] : specials) {
      prepare();
      make(path);
      expectProbe(zh, kind + " at " + place);
    }
    if (content.empty()) continue;
    prepare();
    writeFileBytes(path, content);
    expectProbe(zh == "unsupported" ? "downloadable" : "installed", "the file read at " + place);
    writeFileBytes(path, content + std::string(1 << 20, ' '));
    expectProbe(zh, "a file of over 1 MiB at " + place);
  }
}

TEST(ModelFilesProblem, NamesTheFirstShortcomingOfTheFiles) {
  const TempDir temp;
  const std::string& dir = temp.path();
  fs::create_directories(dir + "/am");
  const ModelFiles files{dir + "/am", dir + "/dict", dir + "/lm", {}};
  const std::string incomplete = "The zh-CN speech model is incomplete: ";
  // Each row changes one file (bytes, or "(missing)") and names what the check then says.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> steps = {
      {"am/mdef", "(missing)", incomplete + dir + "/am/mdef is missing"},
      {"am/mdef", "", incomplete + dir + "/am/mdef is empty"},
      {"am/mdef", "mdef\n",
       "The zh-CN speech model is damaged: " + dir + "/am/mdef is not a model definition"},
      {"am/mdef", "BMDF\x01", incomplete + "the dictionary " + dir + "/dict is missing"},
      {"dict", "", incomplete + "the dictionary " + dir + "/dict is empty"},
      {"dict", "qu4 Q UW\n", incomplete + "the language model " + dir + "/lm is missing"},
      {"lm", "", incomplete + "the language model " + dir + "/lm is empty"},
      {"lm", "\\data\\\n", std::nullopt},
      {"am/mdef", "0.3\n", std::nullopt},
  };
  EXPECT_EQ(modelFilesProblem("zh-CN", {dir + "/none", files.dictionary, files.languageModel, {}}),
            incomplete + "the acoustic model folder " + dir + "/none is missing");
  for (const auto& [name, bytes, problem] : steps) {
    if (bytes != "(missing)") writeFileBytes(dir + "/" + name, bytes);
    EXPECT_EQ(modelFilesProblem("zh-CN", files), problem) << name << " \"" << bytes << "\"";
  }

  // Entries of the complete model's acoustic model folder, each made, checked and removed: what
  // the library cannot open as a file anywhere in it, a folder where it opens a file, and more
  // entries than the bound (mdef and the folder "many" count too).
  const std::string notRegular = incomplete + "the acoustic model's file " + dir + "/am/";
  auto entries = [&](int count) {
    fs::create_directory(dir + "/am/many");
    for (int i = 0; i < count; ++i) writeFileBytes(dir + "/am/many/" + std::to_string(i), "");
  };
  const std::vector<std::tuple<std::string, std::function<void()>, std::optional<std::string>>>
      entryRows = {
          {"feature_transform", [&] { fs::create_directory(dir + "/am/feature_transform"); },
           notRegular + "feature_transform is not a regular file"},
          {"means", [&] { fs::create_directory_symlink(dir, dir + "/am/means"); },
           notRegular + "means is not a regular file"},
          {"sub", [&] { fs::create_directories(dir + "/am/sub/feature_transform"); }, std::nullopt},
          {"sub",
           [&] {
             fs::create_directories(dir + "/am/sub");
             ASSERT_EQ(mkfifo((dir + "/am/sub/p").c_str(), 0644), 0);
           },
           notRegular + "sub/p is not a regular file"},
          {".p", [&] { ASSERT_EQ(mkfifo((dir + "/am/.p").c_str(), 0644), 0); },
           notRegular + ".p is not a regular file"},
          {"zero", [&] { fs::create_symlink("/dev/zero", dir + "/am/zero"); },
           notRegular + "zero is not a regular file"},
          {"many", [&] { entries(4094); }, std::nullopt},
          {"many", [&] { entries(4095); },
           "The zh-CN speech model is damaged: the acoustic model folder " + dir +
               "/am holds more than 4096 entries"},
      };
  for (const auto& [name, make, problem] : entryRows) {
    make();
    EXPECT_EQ(modelFilesProblem("zh-CN", files), problem) << name;
    fs::remove_all(dir + "/am/" + name);
    EXPECT_EQ(modelFilesProblem("zh-CN", files), std::nullopt) << name << " removed";
  }
}

}  // namespace
}  // namespace quillmor_speech
