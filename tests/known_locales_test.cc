// The table of locales and the three readers that must agree with it: the transcript writer's
// choice of rules, the probe's list, and the shipped catalogue's entries.
#include "platform/base/known_locales.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/models/model_catalogue.h"
#include "platform/models/model_store.h"
#include "support/serve_harness.h"
#include "text/transcript.h"

namespace quillmor_speech {
namespace {

TEST(KnownLocales, RulesFollowTheLanguageWhateverTheSpelling) {
  struct Case {
    std::string locale;
    TextRules rules;
  };
  const std::vector<Case> cases = {
      {"en-US", TextRules::english},
      {"en_GB", TextRules::english},
      {"EN", TextRules::english},
      {"En-au", TextRules::english},
      {"en-US.UTF-8", TextRules::english},
      {"zh-CN", TextRules::chinese},
      {"zh_TW", TextRules::chinese},
      {"ZH-Hant-TW", TextRules::chinese},
      {"zh", TextRules::chinese},
      {"de-DE", TextRules::joined},
      {"fr", TextRules::joined},
      {"english", TextRules::joined},
      {"eng", TextRules::joined},
      {"e", TextRules::joined},
      {"zhx-CN", TextRules::joined},
      {"-en", TextRules::joined},
      {"", TextRules::joined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textRulesOf(c.locale), c.rules) << "'" << c.locale << "'";
  }
}

TEST(KnownLocales, EachRowIsWrittenByItsOwnRules) {
  // A row's identifier reaches its own rules, not those of an earlier row of its language.
  std::set<std::string> identifiers;
  for (const KnownLocale& known : kKnownLocales) {
    EXPECT_EQ(textRulesOf(known.identifier), known.text) << known.identifier;
    EXPECT_TRUE(identifiers.insert(std::string(known.identifier)).second)
        << known.identifier << " is listed twice";
  }
}

// The final written for the words in the locale, without aids.
std::string finalIn(const std::string& locale, const std::vector<std::string>& spoken) {
  std::vector<SpokenWord> words;
  double at = 0;
  for (const std::string& word : spoken) {
    words.push_back(SpokenWord{word, at, at + 0.3, std::nullopt});
    at += 0.3;
  }
  std::string text;
  for (const WrittenRun& run : writeTranscript(words, locale, true, WritingAids{})) {
    text += run.text;
  }
  return text;
}

TEST(KnownLocales, TheTranscriptWriterTakesTheRowsRules) {
  // The same words through each kind of rules: English capitalises, writes digits and asks;
  // Chinese joins without spaces and closes with its own mark; the rest are only joined.
  const std::vector<std::string> english = {"is", "it", "twenty", "five"};
  const std::vector<std::string> chinese = {"你好", "吗"};
  for (const KnownLocale& known : kKnownLocales) {
    const std::string locale(known.identifier);
    switch (known.text) {
      case TextRules::english:
        EXPECT_EQ(finalIn(locale, english), "Is it 25?") << locale;
        break;
      case TextRules::chinese:
        EXPECT_EQ(finalIn(locale, chinese), "你好吗？") << locale;
        break;
      case TextRules::joined:
        EXPECT_EQ(finalIn(locale, english), "is it twenty five") << locale;
        break;
    }
  }
  EXPECT_EQ(finalIn("de-DE", english), "is it twenty five");
}

TEST(KnownLocales, EachModelEntryIsTheCanonicalKeyOfAShippedCatalogueEntry) {
  const std::string path = std::string(QUILLMOR_SOURCE_DIR) + "/data/catalogue.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  StatusOr<Catalogue> catalogue = parseCatalogue(text, path);
  ASSERT_TRUE(catalogue) << catalogue.status().description();
  for (const KnownLocale& known : kKnownLocales) {
    // The catalogue and the store key a model by the canonical form of the locale asked for.
    EXPECT_EQ(canonicalLocale(std::string(known.identifier)), std::string(known.modelEntry))
        << known.identifier;
    EXPECT_EQ(catalogue->count(std::string(known.modelEntry)), 1u)
        << known.modelEntry << " is not in " << path;
  }
}

TEST(KnownLocales, ProbeListsTheRowsItShouldInTheirOrder) {
  nlohmann::json statuses = nlohmann::json::object();
  std::vector<std::string> listed;
  nlohmann::json calls = {"isAvailable"};
  for (const KnownLocale& known : kKnownLocales) {
    const std::string identifier(known.identifier);
    statuses[identifier] = "installed";
    if (known.probe == ProbeListing::notListed) continue;
    listed.push_back(identifier);
    calls.push_back("status " + identifier);
  }
  const SessionResult probe = runScripted({{"statuses", statuses}}, "", {"probe"});
  ASSERT_EQ(probe.run.status, 0) << probe.run.out;
  const nlohmann::json line = nlohmann::json::parse(probe.run.out);
  std::vector<std::string> keys;
  for (const auto& [key, status] : line.at("locales").items()) {
    keys.push_back(key);
    EXPECT_EQ(status, "installed") << key;
  }
  std::sort(listed.begin(), listed.end());  // the line's keys are in the JSON writer's order
  EXPECT_EQ(keys, listed);
  EXPECT_EQ(probe.record["calls"], calls);
}

}  // namespace
}  // namespace quillmor_speech
