/*
 * Checks a model's "search" JSON object against the settings the engine's description accepts and
 * turns it into SearchSettings, or writes such settings back as that object. Parsing runs in two
 * passes: every key is first matched against the description's names, then each accepted setting
 * present is read, checked against its kind and bounds, and kept with its option and kind. The
 * output follows the description's order, not the object's. Writing matches each setting to the
 * description by option and gives each kind its JSON type again.
 */
#include "platform/models/search_settings.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quillmor_speech {

namespace {

using Accepted = ModelSettingDescription;

// The value a setting's JSON gives, or NaN when it is not of the setting's kind.
double settingValue(const Accepted& accepted, const nlohmann::json& value) {
  // A flag reads as 1 or 0. A value of the wrong JSON type gives NaN, which fails the isfinite
  // test below.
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
  // Reached only for a value outside the enumerators.
  return "";
}

// Default stream formatting: 9.5 gives "9.5", 2000 gives "2000".
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

std::vector<std::string> searchSettingNames(const ModelDescription& description) {
  std::vector<std::string> names;
  for (const Accepted& accepted : description.settings) names.push_back(accepted.name);
  return names;
}

StatusOr<SearchSettings> parseSearchSettings(const nlohmann::json& object,
                                             const std::string& context,
                                             const ModelDescription& description) {
  if (!object.is_object()) return Status::error(context + ": \"search\" must be an object");
  // All keys are checked before any value, so an unknown name is reported even when another value
  // is also wrong.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const Accepted& accepted : description.settings) known = known || key == accepted.name;
    if (!known) return Status::error(context + ": \"search\" has no setting \"" + key + "\"");
  }
  SearchSettings settings;
  for (const Accepted& accepted : description.settings) {
    if (!object.contains(accepted.name)) continue;
    const double number = settingValue(accepted, object[accepted.name]);
    // For example, a whole setting bounded 1 to 5000 given 2000.5 is finite and in range, but
    // floor gives 2000, so it is refused.
    const bool fits = std::isfinite(number) && number >= accepted.least &&
                      number <= accepted.most &&
                      (accepted.kind == SettingKind::number || std::floor(number) == number);
    if (!fits) {
      std::string message = context + ": \"search\" setting \"" + accepted.name + "\" must be " +
                            kindText(accepted.kind);
      if (accepted.kind != SettingKind::flag) {
        message += " between " + numberText(accepted.least) + " and " + numberText(accepted.most);
      }
      return Status::error(message);
    }
    // Every kind is stored as a double; the kind travels with it so its reader knows whether an
    // integer is meant.
    settings.push_back({accepted.option, number, accepted.kind});
  }
  return settings;
}

nlohmann::json searchSettingsJson(const SearchSettings& settings,
                                  const ModelDescription& description) {
  nlohmann::json object = nlohmann::json::object();
  for (const SearchSetting& setting : settings) {
    for (const Accepted& accepted : description.settings) {
      // A setting whose option the description lacks is left out of the object.
      if (setting.option != accepted.option) continue;
      switch (accepted.kind) {
        case SettingKind::number:
          object[accepted.name] = setting.value;
          break;
        case SettingKind::whole:
          // Values read by parseSearchSettings are whole here, so the cast drops no fraction.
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
