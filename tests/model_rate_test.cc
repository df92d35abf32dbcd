// The rate of a model, read from its feat.params, and the recognizer's spans of time at the
// rates of the models.
#include "platform/pocketsphinx/model_rate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

TEST(ModelRate, FeatureParametersAreReadAsTheLibraryReadsThem) {
  struct Case {
    std::string text;
    std::optional<double> rate;  // nothing: refused
    std::string mentions;        // in the refusal
  };
  const std::vector<Case> cases = {
      {"-nfilt 20\n-samprate 8000\n-nfft 256\n", 8000, ""},
      {"-lowerf 130\n-upperf 6800\n-nfilt 25\n", 16000, ""},  // none: the library's own
      {"", 16000, ""},
      {" \n\t", 16000, ""},
      {"-samprate 16000 -samprate 11025", 11025, ""},  // the last counts
      {"-samprate\t\"8000\"\r\n", 8000, ""},
      {"-samprate '22050'", 22050, ""},
      {"-samprate +8000.0", 8000, ""},
      {"-samprate 8e3", 8000, ""},
      {"# -samprate 8000\n-nfft 512", 16000, ""},  // commented out
      {"-nfft 256 # -samprate 8000", 16000, ""},   // a comment only where a name begins
      {"-samprate 8000 # -samprate 44100\n", 8000, ""},
      {"feat.params -samprate 8000", 8000, ""},  // a first word that is no name is skipped
      {"-nfft -samprate 8000", 16000, ""},       // pairs: "8000" is a name here
      {"-samprate", 16000, ""},                  // no value
      {"-samprate 8000 -samprate", 8000, ""},
      {"-samprate \"8000", 8000, ""},  // the end of the file closes the quotation
      {"-samprate fast", std::nullopt, "\"fast\", which is not a number"},
      {"-samprate 8000Hz", std::nullopt, "\"8000Hz\""},
      {"-samprate \"\"", std::nullopt, "\"\""},
      {"-samprate 0x1F40", std::nullopt, "0x1F40"},
      {"-samprate 8\x01\xe5\x85\xab", std::nullopt, "\"8????\""},  // shown as printable ASCII
      {"-samprate \"8'000\"'", std::nullopt, "nests one quotation in another"},
  };
  for (const Case& c : cases) {
    const StatusOr<double> rate = featureParametersSampleRate(c.text);
    if (c.rate) {
      ASSERT_TRUE(rate) << c.text << ": " << rate.status().description();
      EXPECT_EQ(*rate, *c.rate) << c.text;
    } else {
      ASSERT_FALSE(rate) << c.text << ": " << *rate;
      EXPECT_NE(rate.status().description().find(c.mentions), std::string::npos)
          << c.text << ": " << rate.status().description();
    }
  }
}

TEST(ModelRate, AModelFolderIsReadWithinBounds) {
  namespace fs = std::filesystem;
  const TempDir dir;
  const std::string model = dir.path() + "/am";
  fs::create_directory(model);
  EXPECT_EQ(*acousticModelSampleRate(model), 16000);                 // no feat.params
  EXPECT_EQ(*acousticModelSampleRate(dir.path() + "/none"), 16000);  // no folder
  writeFileBytes(model + "/feat.params", "-samprate 8000\n");
  EXPECT_EQ(*acousticModelSampleRate(model), 8000);
  // The library's front end needs no more than a few hundred bytes; a huge file is refused
  // without being read.
  writeFileBytes(model + "/feat.params",
                 "-samprate 8000\n" + std::string(kMaxFeatureParametersBytes, ' '));
  EXPECT_EQ(acousticModelSampleRate(model).status().description(),
            "the acoustic model's feat.params is larger than 64 KiB");
  fs::remove(model + "/feat.params");
  fs::create_directory(model + "/feat.params");
  EXPECT_EQ(acousticModelSampleRate(model).status().description(),
            "the acoustic model's feat.params is not a file");
}

TEST(ModelRate, TheRecognizerRunsAtWholeRatesFrom8To48Kilohertz) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0}) {
    EXPECT_EQ(sampleRateProblem(rate), std::nullopt) << rate;
  }
  struct Refused {
    double rate;
    std::string text;
  };
  for (const Refused& r : std::vector<Refused>{{0, "0"},
                                               {-8000, "-8000"},
                                               {7999, "7999"},
                                               {48001, "48001"},
                                               {96000, "96000"},
                                               {8000.5, "8000.5"},
                                               {1e300, "1e+300"},
                                               {nan, "nan"},
                                               {inf, "inf"}}) {
    EXPECT_EQ(sampleRateProblem(r.rate),
              "the acoustic model is for " + r.text +
                  " Hz audio, and the speech recognizer takes models of a whole number of Hz "
                  "from 8000 to 48000");
  }
}

}  // namespace
}  // namespace quillmor_speech
