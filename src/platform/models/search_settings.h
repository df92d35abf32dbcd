// Search settings of one model: the few settings of the recognition library's search and
// acoustic scoring that a model's catalogue entry may choose for it, where the settings the
// recognizer uses by default (tuned on the English system model) do not suit it.
//
// A catalogue entry names them in an optional "search" object:
//
//   "search": {"bestPathLanguageWeight": 9.5, "maxActiveModels": 2000, "flatSearch": true}
//
// Only the settings of searchSettingNames() are accepted, each within its bounds (whole numbers
// where the library counts, true or false for a switch); anything else is refused when the
// catalogue is read. The installer
// copies them into the installed model's manifest, and a recognition session applies them to
// its decoder's configuration when it loads the model.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace quillmor_speech {

// What a setting's value is: any number, a whole number, or a switch (1 on, 0 off).
enum class SettingKind { number, whole, flag };

// One setting: the library's option (such as "-maxhmmpf") and its value.
struct SearchSetting {
  std::string option;
  double value = 0;
  SettingKind kind = SettingKind::number;

  bool operator==(const SearchSetting&) const = default;
};

// In the order of the accepted settings' table, each option at most once.
using SearchSettings = std::vector<SearchSetting>;

// The names a "search" object may use, in the table's order.
std::vector<std::string> searchSettingNames();

// Reads a "search" object; fails, naming `context` and the offending setting, when it is not an
// object, names a setting not accepted, or gives a value that is not a number within the
// setting's bounds.
StatusOr<SearchSettings> parseSearchSettings(const nlohmann::json& object,
                                             const std::string& context);

// The "search" object that parseSearchSettings reads back as `settings`.
nlohmann::json searchSettingsJson(const SearchSettings& settings);

}  // namespace quillmor_speech
