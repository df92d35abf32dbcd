// Loading a model in a child process, so that a model file on which the recognition library
// crashes (a binary mdef cut short) or ends the process (a text mdef of a bare header) is
// found out without ending the process that asked.
//
// The child is this program run again with an internal first argument (isModelCheckRun,
// engine_factory.h):
// it sets up its decoder as a session does (decoder_setup.h: the session's configuration, the
// model's own search settings included, and its searches), loading the acoustic model, then the
// dictionary, then the language model, and then decodes a second and a half of made-up audio
// (trialAudio) through the live pass and the whole-utterance pass as a session would, reporting
// each step and the library's error messages through a pipe on its descriptor 3. A model whose
// feat.params gives settings a session cannot run (featureSettingsProblem) is refused before the
// dictionary. Its loads differ from a session's in two ways that leave out nothing a session
// reads: its decoder loads the model's own dictionary whole, after the acoustic model (a
// session's is given it cut down to the language model's words, restricted_dictionary.h), and
// it reads the language model after them rather than beside them. Its stdin, stdout and stderr
// are /dev/null. It is bounded: killed after kModelCheckSeconds, limited to as much processor
// time, and to an address space of 2 GiB plus twice the model's bytes (no limit in sanitizer
// builds, which reserve far more); it writes no core file, and it dies with the thread that
// started it.
//
// Thread safety: checkModelLoads may run on any thread (the child is started with posix_spawn,
// never a bare fork), and in several at once.
#pragma once

#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_store.h"

namespace quillmor_speech {

inline constexpr int kModelCheckSeconds = 120;

// Runs `program` (a path to this program: "/proc/self/exe" for the running one) as the child
// that loads `files` with their search settings. Succeeds when the three parts loaded at the rate
// the acoustic model's feat.params gives (model_rate.h) and decoded the child's audio. A model
// whose rate the recognizer does not run at is refused before the child starts, with
// sampleRateProblem's description ("the acoustic model is for 96000 Hz audio, …") or
// acousticModelSampleRate's; one that the library loads at another rate than its feat.params says,
// with "the speech library reads the acoustic model's sample rate as … Hz, not the … Hz of its
// feat.params". Otherwise fails with a description that names the part the child was loading:
//   "the acoustic model does not load: the speech library crashed on it (SIGSEGV)"
//   "the acoustic model does not load: the speech library stopped on a fatal error: Incomplete
//    header"
//   "the language model does not load: Wrong magic header size number 67617262: words.lm is
//    not a dump file" (the library's message, the part's path shortened to its file name)
//   "the model does not decode audio: the speech library crashed on it (SIGSEGV)" (the same
//    reasons, when decoding failed)
//   "the acoustic model's feat.params sets -cmn none: the speech recognizer normalises …"
// and likewise when the load outlasted its time, or the library ran out of memory (then of code
// noMemory: "… does not load: the speech library ran out of memory loading it"). Fails with
// "cancelled", the child killed, soon after `cancelled` (asked every 100 ms) returns true; with
// the system's reason when the child cannot be started.
Status checkModelLoads(const std::string& program, const ModelFiles& files,
                       const std::function<bool()>& cancelled = {});

}  // namespace quillmor_speech
