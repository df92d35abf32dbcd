// PocketSphinx's models as the model store reads them (platform/models/model_description.h): an
// acoustic model folder, a pronunciation dictionary and an n-gram language model; the settings of
// its search a catalogue entry may choose, with the library's options and the bounds the
// recognizer allows; and the model Debian's pocketsphinx-en-us installs.
#pragma once

#include "platform/models/model_description.h"

namespace quillmor_speech {

// The description, made once; safe to read from any thread.
const ModelDescription& pocketSphinxModelDescription();

// Its acoustic model part: the folder whose entries the model check counts.
const ModelPartDescription& acousticModelPart();

}  // namespace quillmor_speech
