// What the model check's child (model_check.h) says, and what its words and its end come to.
//
// The child and the parent share this protocol: the child is started with
// kModelCheckModeArgument as its first argument and kModelCheckArgumentCount arguments in all
// (the program's name counted), and writes lines to its descriptor kModelCheckReportFd:
//   "step N"       it is loading part N (0 the acoustic model, 1 the dictionary, 2 the language
//                  model), or with 3, decoding audio with them as a session does
//   "rate R"       the sample rate the library read for the acoustic model (rateText's form)
//   "unusable TEXT" the acoustic model loaded with settings a session cannot run
//                  (featureSettingsProblem's text, decoder_setup.h)
//   "error TEXT"   an error the library logged, or the failure of a decoding step; "fatal TEXT"
//                  a fatal one
//   "failed"       the part did not load (or the audio did not decode); "memory" it ran out of
//                  memory; "exit" the library ended the process
//   "ok"           the three parts loaded and decoded the audio
// and ends with one of the statuses below (or by a signal).
//
// Thread safety: plain values and functions.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/models/model_store.h"

namespace quillmor_speech {

inline constexpr const char* kModelCheckModeArgument = "--quillmor-model-check";
// program, mode, parent, address space, the three parts, the search settings (a JSON object)
inline constexpr int kModelCheckArgumentCount = 8;
inline constexpr int kModelCheckReportFd = 3;

// The child's statuses of its own; the library's exit() ends it through its exit handler.
inline constexpr int kModelCheckLoaded = 0;
inline constexpr int kModelCheckNotLoaded = 2;
inline constexpr int kModelCheckLibraryExited = 3;
inline constexpr int kModelCheckParentGone = 4;

// What the child said, line by line; lines of another form are ignored.
struct ChildReport {
  // the part being loaded: 0 acoustic model, 1 dictionary, 2 language model; 3 decoding
  int step = -1;
  std::string unusable;  // why the model cannot be used, when it loaded with such settings
  std::string lastError;
  bool fatal = false;
  bool failed = false;
  bool outOfMemory = false;
  bool libraryExited = false;
  bool loaded = false;
  std::string rate;  // the sample rate the library read for the acoustic model

  void read(const std::string& line);
};

// How a check's child ended, as its parent saw it.
struct ChildEnd {
  ChildReport said;
  int waitStatus = 0;     // waitpid's
  bool timedOut = false;  // killed after kModelCheckSeconds
};

// What the check comes to (the descriptions model_check.h gives): ok when the child said "ok",
// exited kModelCheckLoaded in time and read `expectedRate` (rateText's form) for the acoustic
// model; otherwise the failure, naming the part the child was loading ("the language model does
// not load: …") or that the model does not decode ("the model does not decode audio: …"), or
// what the child found unusable ("the acoustic model's feat.params sets …"), with the library's
// message's paths of `files` shortened to their last names. A failure for want of memory is of
// code noMemory.
Status checkOutcome(const ChildEnd& end, const std::string& expectedRate, const ModelFiles& files);

}  // namespace quillmor_speech
