#include "platform/models/search_settings.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quillmor_speech {

namespace {

struct Accepted {
  const char* name;    // in a catalogue entry's "search" object
  const char* option;  // of the recognition library
  SettingKind kind;
  double least, most;
};

constexpr SettingKind kNumber = SettingKind::number;
constexpr SettingKind kWhole = SettingKind::whole;

// Bounds: a model's settings may retune the recognizer's search or narrow it, never widen it
// past the recognizer's own settings (its language weight, word insertion penalty, beams and
// active models, pocketsphinx_engine.cc). Every setting that widens the search lets more words
// end in each frame, and the search and the lattice the final words are read from grow with the
// square of those: on 2 s of Mandarin, a language weight of 3 took 13 times the CPU of the
// recognizer's 6.5, and one of 1 ran for minutes with its memory growing. Within these bounds the
// widest search of an utterance of the longest kind (24 s) costs a few times its audio's length
// in CPU, in the memory of an ordinary session.
constexpr std::array kAccepted = {
    // Language weights of the live search and of the best path through its lattice.
    Accepted{"languageWeight", "-lw", kNumber, 6.5, 40},
    Accepted{"bestPathLanguageWeight", "-bestpathlw", kNumber, 1, 40},
    Accepted{"wordInsertionPenalty", "-wip", kNumber, 1e-20, 0.65},
    // Beams: the smaller, the wider (and slower) the search. The library's histogram pruning
    // divides the main beam into 256 bins of its scaled scores, and a beam above about 4e-12
    // leaves them no width (a division by zero in its search): 1e-15 keeps a margin.
    Accepted{"beam", "-beam", kNumber, 1e-48, 1e-15},
    Accepted{"wordBeam", "-wbeam", kNumber, 7e-29, 1e-5},
    Accepted{"phoneBeam", "-pbeam", kNumber, 1e-48, 1e-5},
    // The most models and word exits kept active in a frame.
    Accepted{"maxActiveModels", "-maxhmmpf", kWhole, 100, 3000},
    Accepted{"maxWordsPerFrame", "-maxwpf", kWhole, 1, 1000},
    // Acoustic scoring: the Gaussians scored per codebook, the frames of phone lookahead (0:
    // none), and scoring every n-th frame only (the others reuse its scores).
    Accepted{"gaussiansPerCodebook", "-topn", kWhole, 1, 16},
    Accepted{"lookaheadWindow", "-pl_window", kWhole, 0, 10},
    Accepted{"scoreDownsampling", "-ds", kWhole, 1, 4},
    // The library's flat search after the tree search, in the pass that gives the final words
    // (as its batch decoder runs by default); the live pass never runs it.
    Accepted{"flatSearch", "-fwdflat", SettingKind::flag, 0, 1},
};

// The value a setting's JSON gives, or NaN when it is not of the setting's kind.
double settingValue(const Accepted& accepted, const nlohmann::json& value) {
  if (accepted.kind == SettingKind::flag) return value.is_boolean() ? value.get<bool>() : NAN;
  return value.is_number() ? value.get<double>() : NAN;
}

std::string kindText(SettingKind kind) {
  switch (kind) {
    case SettingKind::number:
      return "a number";
    case SettingKind::whole:
      return "a whole number";
    case SettingKind::flag:
      return "true or false";
  }
  return "";
}

std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

std::vector<std::string> searchSettingNames() {
  std::vector<std::string> names;
  for (const Accepted& accepted : kAccepted) names.emplace_back(accepted.name);
  return names;
}

StatusOr<SearchSettings> parseSearchSettings(const nlohmann::json& object,
                                             const std::string& context) {
  if (!object.is_object()) return Status::error(context + ": \"search\" must be an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const Accepted& accepted : kAccepted) known = known || key == accepted.name;
    if (!known) return Status::error(context + ": \"search\" has no setting \"" + key + "\"");
  }
  SearchSettings settings;
  for (const Accepted& accepted : kAccepted) {
    if (!object.contains(accepted.name)) continue;
    const double number = settingValue(accepted, object[accepted.name]);
    const bool fits = std::isfinite(number) && number >= accepted.least &&
                      number <= accepted.most &&
                      (accepted.kind == kNumber || std::floor(number) == number);
    if (!fits) {
      std::string message = context + ": \"search\" setting \"" + accepted.name + "\" must be " +
                            kindText(accepted.kind);
      if (accepted.kind != SettingKind::flag) {
        message += " between " + numberText(accepted.least) + " and " + numberText(accepted.most);
      }
      return Status::error(message);
    }
    settings.push_back({accepted.option, number, accepted.kind});
  }
  return settings;
}

nlohmann::json searchSettingsJson(const SearchSettings& settings) {
  nlohmann::json object = nlohmann::json::object();
  for (const SearchSetting& setting : settings) {
    for (const Accepted& accepted : kAccepted) {
      if (setting.option != accepted.option) continue;
      switch (accepted.kind) {
        case SettingKind::number:
          object[accepted.name] = setting.value;
          break;
        case SettingKind::whole:
          object[accepted.name] = static_cast<long>(setting.value);
          break;
        case SettingKind::flag:
          object[accepted.name] = setting.value != 0;
          break;
      }
    }
  }
  return object;
}

}  // namespace quillmor_speech
