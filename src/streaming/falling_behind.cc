/*
 * Picks the work to shed from one pace reading: none unless the host counts as live, then more the
 * further recognition lags.
 */
#include "streaming/falling_behind.h"

#include <algorithm>

namespace quillmor_speech {

Shedding sheddingFor(const PaceReading& reading) {
  if (reading.mostAheadSeconds > kLiveAheadSeconds || reading.streamingSeconds < kLiveAfterSeconds)
    return Shedding::none;
  // Wall 30 s, sent 29 s, recognised 22 s gives 7 s behind, above 6, so secondPass.
  const double behind =
      std::min(reading.wallSeconds, reading.sentSeconds) - reading.recognisedSeconds;
  if (behind > kShedSecondPassBehindSeconds) return Shedding::secondPass;
  if (behind > kShedOptionalBehindSeconds) return Shedding::optionalWork;
  return Shedding::none;
}

}  // namespace quillmor_speech
