// Where recognition models live, and what the engine knows about each locale's model.
//
// System models come from the OS's packages (the engine's description names them,
// model_description.h); the user's store is $XDG_DATA_HOME/quillmor-speech/models/<locale>/
// (~/.local/share when the variable is unset). A catalogue of downloadable models ships with the
// program; a catalogue.json in the user's store replaces it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/base/status.h"
#include "platform/models/model_description.h"

namespace quillmor_speech {

// The canonical name of the model a locale request names ("en_US", "en-us" → "en-US";
// "zh_CN", "zh-Hans-CN" → "zh-CN"), or nothing when the text is not a locale identifier.
std::optional<std::string> canonicalLocale(const std::string& locale);

// A locale as a request spelled it, with its canonical name worked out once, where it is made:
// the store's lookups go by the canonical name, messages quote the request's spelling. A session
// makes one and passes it on; a locale's text stands for one where a lookup is asked once
// (implicit, canonicalised there).
struct RequestedLocale {
  RequestedLocale(std::string text)  // NOLINT: implicit by design
      : asGiven(std::move(text)), canonical(canonicalLocale(asGiven)) {}
  RequestedLocale(const char* text) : RequestedLocale(std::string(text)) {}  // NOLINT: as above

  std::string asGiven;
  std::optional<std::string> canonical;  // nothing when the text is not a locale identifier
};

// A complete installed model for the locale (user store first, then system), or nothing.
std::optional<ModelFiles> findInstalledModel(const RequestedLocale& locale);

// Where a locale's model stands on this machine.
enum class ModelAvailability {
  unsupported,   // no model exists for the locale (or the text is not a locale)
  downloadable,  // the catalogue offers one
  downloading,   // another installation of it is in progress
  installed,     // a complete model is installed
};

// The locale's availability. Never fails, never touches the network.
ModelAvailability modelAvailability(const RequestedLocale& locale);

}  // namespace quillmor_speech
