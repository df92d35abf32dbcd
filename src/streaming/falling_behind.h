// What the recognizer leaves out when it falls behind a live host, so that it catches up.
//
// A live host sends its audio as it is captured: the audio it has sent and the wall clock since
// its first audio go on together, and a recognizer slower than real time (a loaded machine)
// falls behind by the audio it has not yet recognised. A host that sends a file faster than
// real time is not live: the audio it has sent runs ahead of the wall clock, and it is given all
// the work however long that takes, so that its output never depends on the machine's load.
//
// The rule: while the host is live (it has sent audio for at least 10 s, and the audio it has
// sent has never been more than 2 s ahead of the wall time since it opened its session: a live
// host's frames of up to 1 s stay well within that, and so does what it captured while the
// model loaded) and the audio recognised trails both that wall time and the audio sent by more than
// 2 s (a host that stops sending in silences is not behind while nothing waits), the optional work
// is left out: partials and early second passes. By more than 6 s, each final is also taken from
// the live pass, without the second pass, which halves the cost of the audio: the recognizer then
// catches up on any machine that can give it half the time it normally needs. Nothing is dropped:
// every piece of audio is still recognised.
//
// Thread safety: a plain function.
#pragma once

namespace quillmor_speech {

enum class Shedding {
  none,          // every partial, early pass and second pass
  optionalWork,  // no partials and no early passes
  secondPass,    // neither, and finals from the live pass
};

struct PaceReading {
  double wallSeconds = 0;        // since the host opened its session
  double streamingSeconds = 0;   // since the host's first audio arrived
  double sentSeconds = 0;        // of the audio the host has sent
  double mostAheadSeconds = 0;   // the most the audio sent has been ahead of the wall time
  double recognisedSeconds = 0;  // of the audio recognised
};

inline constexpr double kLiveAheadSeconds = 2;
inline constexpr double kLiveAfterSeconds = 10;
inline constexpr double kShedOptionalBehindSeconds = 2;
inline constexpr double kShedSecondPassBehindSeconds = 6;

Shedding sheddingFor(const PaceReading& reading);

}  // namespace quillmor_speech
