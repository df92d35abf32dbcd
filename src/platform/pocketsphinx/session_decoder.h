// A recognition session's decoder, loaded from the locale's model: configured as every session's
// is (decoder_setup.h), with the dictionary cut down to the language model's words
// (restricted_dictionary.h), the language model read on a thread of its own while the decoder
// loads the rest (language_model_load.h), and checked that both passes can run it at the rate
// its feat.params gives.
//
// Failures: loadSessionDecoder throws SpeechError naming the locale when the model cannot be
// configured or loaded, when its feature settings are ones the passes cannot run, or when the
// library reads its rate otherwise than its feat.params says.
//
// Thread safety: one load at a time per process (the library's log is shared).
#pragma once

#include <string>

#include "platform/models/model_store.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

// In the order of their release, last first: the decoder's search borrows the language model's
// log math, and both read the configuration.
struct SessionDecoder {
  ConfigHandle config;
  LogmathHandle languageModelMath;
  DecoderHandle decoder;
  double frameRate = 100;  // frames per second, a whole number of samples apart
};

// Loads the model of `locale` (as the host spelled it, for messages), whose acoustic model's
// rate is `sampleRate`.
SessionDecoder loadSessionDecoder(const std::string& locale, const ModelFiles& files,
                                  double sampleRate);

}  // namespace quillmor_speech
