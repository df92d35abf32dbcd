/*
 * Keeps recent raw audio in one buffer: outside an utterance, heard trims it to the lead plus the
 * last piece, and a piece that starts an utterance turns the buffer into the utterance, which
 * grows until end. Padding lives past real_ and is stripped before any append or end.
 */
#include "streaming/utterance_audio.h"

#include <algorithm>

namespace quillmor_speech {

void UtteranceAudio::append(std::span<const std::int16_t> piece) {
  unpad();
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
  lastPiece_ = piece.size();
}

void UtteranceAudio::heard(bool startsUtterance, bool inUtterance, std::size_t fed) {
  if (inUtterance && inUtterance_) {
    real_ = buffer_.size();
    return;
  }
  const std::size_t keep = std::min(buffer_.size(), lead_ + lastPiece_);
  if (startsUtterance) {
    // Subtracting earliestStart_ from fed stops the utterance from reaching back before the point
    // where a capped utterance ended.
    const std::size_t available = std::min(keep, fed - earliestStart_);
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(available));
    start_ = fed - available;
    inUtterance_ = true;
    real_ = buffer_.size();
  } else {
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

std::span<const std::int16_t> UtteranceAudio::utterance() const {
  if (!inUtterance_) return {};
  return buffer_;
}

void UtteranceAudio::pad(std::size_t pause, std::size_t length) {
  unpad();
  if (!inUtterance_) return;
  pause = std::min(pause, real_);
  for (std::size_t added = 0; pause > 0 && added < length;) {
    const std::size_t take = std::min(pause, length - added);
    // Each round copies the last pause samples of the real audio, so padding 1000 samples from a
    // pause of 400 appends 400, 400, then 200.
    const std::size_t from = real_ - pause;
    const std::size_t at = buffer_.size();
    buffer_.resize(at + take);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(from), take,
                buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    added += take;
  }
}

void UtteranceAudio::unpad() {
  if (inUtterance_) buffer_.resize(real_);
}

void UtteranceAudio::end(bool cut, std::size_t fed) {
  unpad();
  inUtterance_ = false;
  if (cut) earliestStart_ = fed;
}

}  // namespace quillmor_speech
