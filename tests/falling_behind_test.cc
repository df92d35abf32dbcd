// What the recognizer leaves out when it falls behind a live host.
#include "platform/pocketsphinx/falling_behind.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmor_speech {
namespace {

// Every reading here has sent equal to wall where both matter. The lag sent minus recognised
// passes 2 s from none to optionalWork (58 gives none, 57.9 gives optionalWork). It passes 6 s to
// secondPass (54 gives optionalWork, 53.9 gives secondPass).
TEST(FallingBehind, OnlyALiveHostLosesWorkAndTheSecondPassGoesLast) {
  struct Case {
    const char* name;
    // Seconds of wall time, of audio sent, of the most audio sent ahead of the clock, and of audio
    // recognised.
    PaceReading reading;
    Shedding expected;
  };
  // A mostAheadSeconds of 1.3 still counts as live, but 2.1 or more marks a file whose lag is
  // never shed. The silence row (sent 50, recognised 50, wall 60) stays none, so time the host
  // sent nothing is not lag. In the "sends again" row the lag of 3 s (55 minus 52) gives
  // optionalWork.
  const std::vector<Case> cases = {
      {"keeping up",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 59.5},
       Shedding::none},
      {"2 s behind: still everything",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 58},
       Shedding::none},
      {"over 2 s behind: no partials or early passes",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 57.9},
       Shedding::optionalWork},
      {"6 s behind: still the second pass",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 54},
       Shedding::optionalWork},
      {"over 6 s behind: finals from the live pass",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 53.9},
       Shedding::secondPass},
      {"1 s frames of a live host",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 1.3, .recognisedSeconds = 40},
       Shedding::secondPass},
      {"a file sent ahead of the clock is never shed",
       {.wallSeconds = 60, .sentSeconds = 60, .mostAheadSeconds = 2.1, .recognisedSeconds = 10},
       Shedding::none},
      {"a file whose host then slowed down is still a file",
       {.wallSeconds = 600, .sentSeconds = 600, .mostAheadSeconds = 30, .recognisedSeconds = 100},
       Shedding::none},
      {"a short file recognised slowly: little waits",
       {.wallSeconds = 5, .sentSeconds = 1.8, .mostAheadSeconds = 1.8, .recognisedSeconds = 0},
       Shedding::none},
      {"a host that stopped sending in a silence: nothing waits",
       {.wallSeconds = 60, .sentSeconds = 50, .mostAheadSeconds = 0.02, .recognisedSeconds = 50},
       Shedding::none},
      {"it sends again while the recognizer is behind",
       {.wallSeconds = 60, .sentSeconds = 55, .mostAheadSeconds = 0.02, .recognisedSeconds = 52},
       Shedding::optionalWork},
      {"held back by the bound on waiting audio",
       {.wallSeconds = 100, .sentSeconds = 60, .mostAheadSeconds = 0.02, .recognisedSeconds = 30},
       Shedding::secondPass},
      {"before any audio", {}, Shedding::none},
  };
  // An empty reading, all zeros, expects none.
  for (const Case& c : cases) EXPECT_EQ(sheddingFor(c.reading), c.expected) << c.name;
}

}  // namespace
}  // namespace quillmor_speech
