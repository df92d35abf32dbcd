// The program installs its engine's model description (model_description.h) when it makes the
// engine; a test calls the store, the catalogue and the engine's pieces directly, so every test
// program installs the same description before main. A test of another description passes it to
// the functions that take one.
#include "platform/models/model_description.h"
#include "platform/pocketsphinx/model_description.h"

namespace quillmor_speech {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  installModelDescription(pocketSphinxModelDescription());
  return true;
}();

}  // namespace
}  // namespace quillmor_speech
