// When an utterance of continuous recognition ends, and what is shown on the way: the endpoint
// rules, as a state machine that a recognizer's driver feeds one piece of audio at a time. It
// sees no audio and no engine: the driver feeds each piece to its live pass, tells the
// endpointer what the piece brought (Heard), and carries out the one Action it returns.
//
// The rules:
// - An utterance begins at the first piece the live pass hears as speech, and ends at the first
//   piece after that which it does not (endUtterance), or where the utterance limiter cuts it
//   (capUtterance, utterance_limiter.h).
// - While it goes on, a partial is due at most every 200 ms of audio (partial); the driver says
//   when one was shown (partialShown), since an unchanged text is not shown again.
// - The second pass is run early, at the start of a pause, so that its time overlaps the silence
//   the live pass waits for before it ends the utterance: once an utterance has 1.5 s of audio,
//   when three pieces in a row are 25 dB below its loudest piece (passEarly). Then, if the live
//   pass hears speech before 0.5 s more audio has passed (0.65 s of quiet in all, more than a
//   reader's pause at a clause or for breath), the early words are dropped and the utterance
//   goes on; more early passes run only while the dropped ones have decoded at most
//   1.5 times the utterance so far, so that all of them cost at most about 2.5 times the final
//   one. Otherwise the pause is confirmed: the early words are the final (confirmEarly), unless a
//   piece in the meantime was not quiet, when the final comes from a pass over all of the audio
//   (endUtterance). When the early words end where no sentence ends ("...and the"), the driver
//   says so (holdOpen) and the pause is confirmed only after 1.05 s, 1.2 s of quiet in all: a
//   reader's breath there does not end the utterance.
// - Behind a live host (falling_behind.h), no partials and no early passes. A recognizer whose
//   final words must come from the utterance as it ended asks for no early passes at all.
//
// The spans are times, counted in samples of the audio's rate (RecognitionSpans), so audio of
// 8 kHz is cut and judged as audio of 16 kHz is.
//
// Thread safety: none; one endpointer belongs to one recognition.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>

#include "streaming/falling_behind.h"
#include "streaming/utterance_limiter.h"

namespace quillmor_speech {

// The spans of audio the recognition works in, in samples at one rate (each rounded to the
// nearest sample, at least one).
struct RecognitionSpans {
  std::size_t piece;             // 50 ms: the audio fed to the live pass at a time
  std::size_t volatileInterval;  // 200 ms: the least audio between two partials
  std::size_t lead;              // 500 ms: decoded by the second pass before detected speech
  std::size_t confirm;           // 500 ms: without speech, it confirms an early pass's pause
  std::size_t hold;              // 1.05 s: as confirm, after early words no sentence ends on
  std::size_t trail;             // 350 ms: the silence an early pass's audio is given after it
  std::size_t earlyMin;          // 1.5 s: the least audio of an utterance worth an early pass

  static RecognitionSpans at(double sampleRate);
};

// What one piece brought, as the live pass heard it.
struct Heard {
  bool speech = false;    // the live pass's voice-activity detection, after the piece
  double levelDb = -120;  // the piece's level as it came (level_normalizer.h: levelDb)
  std::size_t fed = 0;    // the samples fed so far, this piece included
  // The samples of the utterance's audio kept so far, this piece and the lead included
  // (utterance_audio.h).
  std::size_t utterance = 0;
  // Whether the live hypothesis now ends in a pause; read only when wantsHypothesis said so.
  bool endsInPause = false;
};

enum class Action {
  none,
  partial,       // show the live words (after any earlier ones) as a partial
  passEarly,     // end the live pass here, run the second pass, start the live pass again
  confirmEarly,  // the early pass's words are the utterance's final
  endUtterance,  // the final from a pass over all of the utterance's audio
  capUtterance,  // as endUtterance, and the next utterance's audio begins after this piece
};

class Endpointer {
 public:
  // sampleRate: of the audio (the spans are RecognitionSpans::at(sampleRate)); partials and
  // earlyPasses: whether they are wanted at all.
  Endpointer(double sampleRate, bool partials, bool earlyPasses);

  const RecognitionSpans& spans() const { return spans_; }

  // Whether deciding on the next piece will read the live hypothesis (for the pause test near
  // the cap, or for a partial), given whether the live pass hears speech and the samples fed,
  // that piece included. The driver reads it only then: the walk costs time.
  bool wantsHypothesis(bool speech, std::size_t fed) const;

  // What to do after a piece.
  Action next(const Heard& heard);

  // The end of the input, after its last piece: what ends the utterance in progress
  // (confirmEarly, endUtterance or none).
  Action finish();

  // The early pass just run (passEarly) found words that no sentence ends on: its pause is
  // confirmed after spans().hold instead of spans().confirm.
  void holdOpen();

  // A partial was shown after the piece that brought the samples fed so far.
  void partialShown(std::size_t fed);

  // What to leave out from the next piece on (falling_behind.h).
  void shed(Shedding shedding) { shedding_ = shedding; }
  Shedding shedding() const { return shedding_; }

  // Whether an utterance is in progress (speech was heard since the last one ended).
  bool inUtterance() const { return !std::holds_alternative<NoUtterance>(state_); }

  // The length of the pause in progress, in samples, when passEarly has just been returned.
  std::size_t pause() const;

 private:
  // What is known of the utterance in progress.
  struct Utterance {
    double loudestDb = -1000;
    int quietPieces = 0;                       // how many pieces in a row were quiet
    std::size_t earlySpent = 0;                // audio of the early passes that speech overtook
    std::size_t earlySize = 0;                 // audio of the last early pass
    std::optional<std::size_t> lastPartialAt;  // the samples fed at the last partial shown
  };
  struct NoUtterance {};
  struct Speaking {
    Utterance utterance;
  };
  // The second pass ran early at a pause; the pause is not confirmed yet.
  struct ConfirmingEarly {
    Utterance utterance;
    std::size_t passAt = 0;   // the samples fed when it ran
    std::size_t confirm = 0;  // the audio without speech after it that confirms the pause
    bool soundSince = false;  // a piece since then was not quiet
  };
  using State = std::variant<NoUtterance, Speaking, ConfirmingEarly>;

  // The utterance in progress, whichever state holds it; null when there is none.
  template <typename S>
  static auto* inProgress(S& state) {
    using U = std::conditional_t<std::is_const_v<S>, const Utterance, Utterance>;
    if (auto* speaking = std::get_if<Speaking>(&state))
      return static_cast<U*>(&speaking->utterance);
    if (auto* confirming = std::get_if<ConfirmingEarly>(&state))
      return static_cast<U*>(&confirming->utterance);
    return static_cast<U*>(nullptr);
  }

  Action nextSpeaking(Utterance& utterance, const Heard& heard);
  bool partialDue(const Utterance& utterance, std::size_t fed) const;

  RecognitionSpans spans_;
  bool partials_;
  bool earlyPasses_;
  Shedding shedding_ = Shedding::none;
  UtteranceLimiter limiter_;
  State state_;
};

}  // namespace quillmor_speech
