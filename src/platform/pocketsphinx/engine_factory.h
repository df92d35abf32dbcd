// What the program's entry needs of the recognizer, in no type or header of the speech
// library's: the engine, and the model check's child (model_check.h), which is this program run
// again.
#pragma once

#include <memory>

#include "platform/speech/speech_engine.h"

namespace quillmor_speech {

// Ends the process when the speech library would end it by itself (its allocator ran out of
// memory, or it logged a fatal error: `fatalErrorLogged`); called on the thread that failed.
// Must not return.
using SpeechLibraryExitHandler = void (*)(bool fatalErrorLogged) noexcept;

// The recognizer's engine (pocketsphinx_engine.h), with `onLibraryExit` in place before the
// library is first used (onPocketSphinxExit), and its models' description installed for the
// model store (model_description.h).
std::unique_ptr<SpeechEngine> makeSpeechEngine(SpeechLibraryExitHandler onLibraryExit);

// True when this process was started as the child of the model check (checkModelLoads): the
// internal first argument, its arguments, and a pipe on descriptor 3. Anyone else giving that
// argument is answered as for any unknown subcommand.
bool isModelCheckRun(int argc, char** argv);

// The child's work; ends the process. Call from main before anything else, when
// isModelCheckRun.
[[noreturn]] void runModelCheck(char** argv);

}  // namespace quillmor_speech
