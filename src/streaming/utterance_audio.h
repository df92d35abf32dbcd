// The audio of the utterance in progress, as it came (before any change of level), for the
// whole-utterance pass: from the lead before its speech was detected to its last piece.
//
// One buffer holds both the lead and the utterance: outside an utterance it keeps only the last
// lead's worth of audio and the current piece; when a piece starts an utterance, the utterance
// is that stretch (never from before the end of an utterance the length cap cut), and it grows
// with each piece until it ends. Each sample is copied in once.
//
// Thread safety: none; one belongs to one recognition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmor_speech {

class UtteranceAudio {
 public:
  // lead: the samples kept before an utterance's detected speech.
  explicit UtteranceAudio(std::size_t lead) : lead_(lead) {}

  // Keeps the next piece as it came.
  void append(std::span<const std::int16_t> piece);

  // After the live pass has heard the piece last appended: whether it starts an utterance, or
  // belongs to one in progress; fed counts the samples fed, that piece included.
  void heard(bool startsUtterance, bool inUtterance, std::size_t fed);

  // The utterance's audio (empty outside an utterance), and the stream's sample where it begins.
  std::span<const std::int16_t> utterance() const;
  std::size_t start() const { return start_; }

  // Adds `length` samples of silence to the end, repeated from its last `pause` samples (at most
  // the whole utterance): the trailing silence the utterance would have ended in. Taken off again
  // by unpad, before the next piece.
  void pad(std::size_t pause, std::size_t length);
  void unpad();

  // The utterance is over; with cut, the next one begins after the last piece fed (fed counts it).
  void end(bool cut, std::size_t fed);

 private:
  std::size_t lead_;
  std::vector<std::int16_t> buffer_;
  std::size_t lastPiece_ = 0;
  bool inUtterance_ = false;
  std::size_t real_ = 0;           // the utterance's own samples, without padding
  std::size_t start_ = 0;          // the stream's sample at buffer_[0] while in an utterance
  std::size_t earliestStart_ = 0;  // where the audio of a capped utterance ended
};

}  // namespace quillmor_speech
