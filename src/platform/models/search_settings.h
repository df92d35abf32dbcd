// Search settings of one model: the few settings of the engine's search and acoustic scoring that
// a model's catalogue entry may choose for it, where the settings the recognizer uses by default
// do not suit it.
//
// A catalogue entry names them in an optional "search" object, by the names the engine's
// description accepts (model_description.h):
//
//   "search": {"<setting>": 9.5, "<another>": 2000, "<a switch>": true}
//
// Only the description's settings are accepted, each within its bounds (whole numbers where the
// engine counts, true or false for a switch); anything else is refused when the catalogue is
// read. The installer copies them into the installed model's manifest, and a recognition session
// applies them to its decoder's configuration when it loads the model.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/models/model_description.h"

namespace quillmor_speech {

// The names a "search" object may use, in the description's order.
std::vector<std::string> searchSettingNames(const ModelDescription& description);

// Reads a "search" object; fails, naming `context` and the offending setting, when it is not an
// object, names a setting the description does not accept, or gives a value that is not of the
// setting's kind within its bounds.
StatusOr<SearchSettings> parseSearchSettings(const nlohmann::json& object,
                                             const std::string& context,
                                             const ModelDescription& description);

// The "search" object that parseSearchSettings reads back as `settings`.
nlohmann::json searchSettingsJson(const SearchSettings& settings,
                                  const ModelDescription& description);

}  // namespace quillmor_speech
