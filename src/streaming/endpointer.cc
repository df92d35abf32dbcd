#include "streaming/endpointer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmor_speech {

namespace {

constexpr double kPieceSeconds = 0.05;
constexpr double kVolatileIntervalSeconds = 0.2;
constexpr double kLeadSeconds = 0.5;
// With the pause before it, 0.65 s: longer than a reader's pause at a clause or for breath
// (0.35-0.5 s), shorter than one between sentences.
constexpr double kConfirmSeconds = 0.5;
// With the pause before it, 1.2 s: longer than a reader's pauses within a sentence.
constexpr double kHoldSeconds = 1.05;
// With the pause before it, about the live pass's own 0.5 s of trailing silence: what an
// utterance decoded at its end of speech would end in.
constexpr double kTrailSeconds = 0.35;
// A short utterance's pass is quick anyway.
constexpr double kEarlyMinSeconds = 1.5;
// A piece this far below the utterance's loudest is quiet; a run of quiet pieces is a pause
// (the hypothesis still stretches its last word over it, and it shows silence in music).
constexpr double kQuietBelowDb = 25;
constexpr int kQuietPieces = 3;

std::size_t samplesIn(double seconds, double sampleRate) {
  return static_cast<std::size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

}  // namespace

RecognitionSpans RecognitionSpans::at(double sampleRate) {
  return {.piece = samplesIn(kPieceSeconds, sampleRate),
          .volatileInterval = samplesIn(kVolatileIntervalSeconds, sampleRate),
          .lead = samplesIn(kLeadSeconds, sampleRate),
          .confirm = samplesIn(kConfirmSeconds, sampleRate),
          .hold = samplesIn(kHoldSeconds, sampleRate),
          .trail = samplesIn(kTrailSeconds, sampleRate),
          .earlyMin = samplesIn(kEarlyMinSeconds, sampleRate)};
}

Endpointer::Endpointer(double sampleRate, bool partials, bool earlyPasses)
    : spans_(RecognitionSpans::at(sampleRate)),
      partials_(partials),
      earlyPasses_(earlyPasses),
      limiter_(static_cast<double>(spans_.piece) / sampleRate) {}

bool Endpointer::partialDue(const Utterance& utterance, std::size_t fed) const {
  return partials_ && shedding_ == Shedding::none &&
         (!utterance.lastPartialAt || fed - *utterance.lastPartialAt >= spans_.volatileInterval);
}

bool Endpointer::wantsHypothesis(bool speech, std::size_t fed) const {
  if (!speech) return false;
  if (const Utterance* utterance = inProgress(state_)) {
    return limiter_.wantsPauseTest() || partialDue(*utterance, fed);
  }
  UtteranceLimiter starting = limiter_;
  starting.startUtterance();
  return starting.wantsPauseTest() || partialDue(Utterance{}, fed);
}

Action Endpointer::next(const Heard& heard) {
  if (auto* confirming = std::get_if<ConfirmingEarly>(&state_)) {
    if (heard.speech) {
      // The speaker went on: the utterance continues, and its final will come from a pass over
      // all of it.
      Utterance utterance = confirming->utterance;
      utterance.earlySpent += utterance.earlySize;
      state_ = Speaking{utterance};
    } else {
      // Sound that the live pass did not take for speech (a short or soft last word) may still
      // hold words: then the final comes from a pass over all of the audio.
      if (heard.levelDb > confirming->utterance.loudestDb - kQuietBelowDb)
        confirming->soundSince = true;
      if (heard.fed - confirming->passAt < confirming->confirm) return Action::none;
      const bool sound = confirming->soundSince;
      state_ = NoUtterance{};
      return sound ? Action::endUtterance : Action::confirmEarly;
    }
  }
  if (!heard.speech) {
    // Utterances end only after speech was heard in them: engines misbehave after many empty
    // ones.
    if (std::holds_alternative<NoUtterance>(state_)) return Action::none;
    state_ = NoUtterance{};
    return Action::endUtterance;
  }
  if (std::holds_alternative<NoUtterance>(state_)) {
    limiter_.startUtterance();
    state_ = Speaking{};
  }
  return nextSpeaking(std::get<Speaking>(state_).utterance, heard);
}

Action Endpointer::nextSpeaking(Utterance& utterance, const Heard& heard) {
  utterance.loudestDb = std::max(utterance.loudestDb, heard.levelDb);
  utterance.quietPieces =
      heard.levelDb < utterance.loudestDb - kQuietBelowDb ? utterance.quietPieces + 1 : 0;
  const bool testPause = limiter_.wantsPauseTest();
  const bool partial = partialDue(utterance, heard.fed);
  const bool earlyAllowed = earlyPasses_ && shedding_ == Shedding::none &&
                            heard.utterance >= spans_.earlyMin &&
                            utterance.earlySpent <= heard.utterance * 3 / 2;
  if (limiter_.endAfter(heard.levelDb, testPause && heard.endsInPause)) {
    state_ = NoUtterance{};
    return Action::capUtterance;
  }
  if (earlyAllowed && utterance.quietPieces >= kQuietPieces) {
    utterance.earlySize = heard.utterance;
    state_ =
        ConfirmingEarly{.utterance = utterance, .passAt = heard.fed, .confirm = spans_.confirm};
    return Action::passEarly;
  }
  return partial ? Action::partial : Action::none;
}

Action Endpointer::finish() {
  const State ended = std::exchange(state_, NoUtterance{});
  if (const auto* confirming = std::get_if<ConfirmingEarly>(&ended)) {
    return confirming->soundSince ? Action::endUtterance : Action::confirmEarly;
  }
  return std::holds_alternative<Speaking>(ended) ? Action::endUtterance : Action::none;
}

void Endpointer::holdOpen() {
  if (auto* confirming = std::get_if<ConfirmingEarly>(&state_)) confirming->confirm = spans_.hold;
}

void Endpointer::partialShown(std::size_t fed) {
  if (Utterance* utterance = inProgress(state_)) utterance->lastPartialAt = fed;
}

std::size_t Endpointer::pause() const {
  const auto* confirming = std::get_if<ConfirmingEarly>(&state_);
  if (!confirming) return 0;
  return static_cast<std::size_t>(confirming->utterance.quietPieces) * spans_.piece;
}

}  // namespace quillmor_speech
