/*
 * Builds the recognizer's engine, first installing its models' description and the exit handler,
 * so both are in place before the library's first use.
 */
#include "platform/pocketsphinx/engine_factory.h"

#include "platform/pocketsphinx/model_description.h"
#include "platform/pocketsphinx/pocketsphinx_engine.h"

namespace quillmor_speech {

std::unique_ptr<SpeechEngine> makeSpeechEngine(SpeechLibraryExitHandler onLibraryExit) {
  installModelDescription(pocketSphinxModelDescription());
  onPocketSphinxExit(onLibraryExit);
  return makePocketSphinxEngine();
}

}  // namespace quillmor_speech
