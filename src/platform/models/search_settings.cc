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
  bool whole;
  double least, most;
};

// Bounds: wide enough for any model the library runs, narrow enough that no value makes a
// session unbounded in memory or time (a search of every model, a window of seconds).
constexpr std::array kAccepted = {
    // Language weights of the live search and of the best path through its lattice.
    Accepted{"languageWeight", "-lw", false, 1, 40},
    Accepted{"bestPathLanguageWeight", "-bestpathlw", false, 1, 40},
    Accepted{"wordInsertionPenalty", "-wip", false, 1e-20, 1},
    // Beams: the smaller, the wider (and slower) the search. The library's histogram pruning
    // divides the main beam into 256 bins of its scaled scores, and a beam above about 4e-12
    // leaves them no width (a division by zero in its search): 1e-15 keeps a margin.
    Accepted{"beam", "-beam", false, 1e-100, 1e-15},
    Accepted{"wordBeam", "-wbeam", false, 1e-100, 1e-5},
    Accepted{"phoneBeam", "-pbeam", false, 1e-100, 1e-5},
    // The most models and word exits kept active in a frame.
    Accepted{"maxActiveModels", "-maxhmmpf", true, 100, 100000},
    Accepted{"maxWordsPerFrame", "-maxwpf", true, 1, 1000},
    // Acoustic scoring: the Gaussians scored per codebook, the frames of phone lookahead (0:
    // none), and scoring every n-th frame only (the others reuse its scores).
    Accepted{"gaussiansPerCodebook", "-topn", true, 1, 64},
    Accepted{"lookaheadWindow", "-pl_window", true, 0, 10},
    Accepted{"scoreDownsampling", "-ds", true, 1, 4},
};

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
    const nlohmann::json& value = object[accepted.name];
    const double number = value.is_number() ? value.get<double>() : NAN;
    const bool fits = std::isfinite(number) && number >= accepted.least &&
                      number <= accepted.most && (!accepted.whole || std::floor(number) == number);
    if (!fits) {
      return Status::error(context + ": \"search\" setting \"" + accepted.name + "\" must be a " +
                           (accepted.whole ? "whole number" : "number") + " between " +
                           numberText(accepted.least) + " and " + numberText(accepted.most));
    }
    settings.push_back({accepted.option, number, accepted.whole});
  }
  return settings;
}

nlohmann::json searchSettingsJson(const SearchSettings& settings) {
  nlohmann::json object = nlohmann::json::object();
  for (const SearchSetting& setting : settings) {
    for (const Accepted& accepted : kAccepted) {
      if (setting.option != accepted.option) continue;
      if (accepted.whole) {
        object[accepted.name] = static_cast<long>(setting.value);
      } else {
        object[accepted.name] = setting.value;
      }
    }
  }
  return object;
}

}  // namespace quillmor_speech
