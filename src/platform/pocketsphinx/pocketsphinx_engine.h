// The real speech engine: PocketSphinx with the models of the model store.
//
// Availability is always true (the library is linked in); model status and installation are
// the model store's (model_store.h). The preferred input format is the installed model's own:
// 16-bit integer, mono, at the rate its acoustic model was trained at (model_rate.h: 16 kHz for
// Debian's en-US model, 8 kHz for a telephone-band model), so that host audio at that rate needs
// no conversion and audio at any other rate is converted to it; there is none for a locale
// without an installed model, or whose model's rate the recognizer does not run at.
//
// The analyzer loads the locale's model once, in prepareToAnalyze, with the dictionary cut down
// to the language model's words (restricted_dictionary.h; derived on the first use of a model
// and cached in the user's store), and recognises continuously on a worker thread of its own
// that start() launches (recognition.h): the audio is cut into fixed pieces whatever the host's
// buffer sizes, so the same audio gives the same results; quiet speech is raised to a normal
// level; the decoder's voice-activity detection cuts it into utterances, and an utterance that
// runs on without a pause is ended near 20 s (never after 24 s); each utterance ends in one
// final result. While an utterance is in progress and volatile results were asked for, a
// volatile result is delivered whenever the hypothesis text changes, at most about every 200 ms
// of audio. Ranges are on the timeline of the audio fed (the first sample is 0 s) and cover the
// utterance's words. A result's text is its words (silence and filler tokens dropped,
// alternate-pronunciation marks such as "(2)" removed) written as the locale writes them
// (transcript.h): English with capitals, names, digits and punctuation, Chinese with its own
// punctuation and no spaces (simplified for zh-CN), other languages joined as their script joins
// them; a final closes its sentence, a partial does not. Each written word is one run, and the
// punctuation after it with the separator before the next word another. With
// transcriptionConfidence, the word runs of a final result carry the word's posterior
// probability in [0, 1] (a number written for several words, their mean weighted by characters);
// volatile results carry none (the decoder has no posterior before the utterance ends).
//
// Failures: prepareToAnalyze throws SpeechError for a locale without an installed model, a
// model whose rate the recognizer does not run at (or that the library reads otherwise than its
// feat.params says), an input format other than 16-bit mono at the model's rate, or a model
// that does not load. A decoder failure
// while analysing, and any other failure on the worker (out of memory included), fails the
// results sequence with a readable description; the analyzer then drops the rest of its input.
// No exception leaves the worker thread. finalizeAndFinishThroughEndOfInput never throws once
// start() has returned.
//
// Lifetime: the analyzer's destructor stops and joins its worker (the unfinished results then
// fail), so an analyzer may be dropped on any path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/models/model_store.h"
#include "platform/pocketsphinx/model_assets.h"
#include "platform/speech/speech_engine.h"

namespace quillmor_speech {

std::unique_ptr<SpeechEngine> makePocketSphinxEngine();

// The library ends the process by itself in two cases: its allocator when memory runs out
// (ckd_fail in sphinxbase/ckd_alloc.h prints, then calls exit(), since no jump target is set
// with ckd_set_jump), and its fatal errors (E_FATAL calls exit()). This program never calls
// exit() itself (it ends with _exit), so a handler run at exit() stands for the library's:
// `handler` is called on the thread that failed, with whether the library had logged a fatal
// error (otherwise memory ran out), and must end the process. Call before the library is used
// (the first model load registers the handler's caller with atexit); the last handler given is the
// one called.
void onPocketSphinxExit(void (*handler)(bool fatalErrorLogged) noexcept);

// The analyzer of makePocketSphinxEngine(), with the model lookup given (the engine's looks up
// findLoadableModel, model_assets.h, of the locale it has canonicalised once for the session);
// lets tests load models that the store would not offer. The lookup is given the transcriber's
// locale as the host spelled it, and may throw SpeechError, which prepareToAnalyze then throws.
using ModelFinder = std::function<std::optional<ModelFiles>(const std::string& locale)>;
std::unique_ptr<SpeechAnalyzer> makePocketSphinxAnalyzer(
    std::shared_ptr<SpeechTranscriber> transcriber, ModelFinder findModel);

}  // namespace quillmor_speech
