/*
 * Two blocking queues between threads, each guarded by one mutex and one condition variable.
 * ResultSequence carries results to a consumer, and once it is finished or failed it drops later
 * deliveries. AnalyzerInputSequence carries audio to the analyzer. It also records how much audio
 * was sent and is waiting, and how far the sender ran ahead of wall time. When many inputs are
 * waiting, it merges buffers of one format so the queue stops growing.
 */
#include "platform/speech/speech_engine.h"

#include <algorithm>
#include <cstring>

namespace quillmor_speech {

std::string SpeechTranscriptionResult::plainText() const {
  std::string plain;
  for (const TextRun& run : text) plain += run.text;
  return plain;
}

std::optional<SpeechTranscriptionResult> ResultSequence::next() {
  MutexLock lock(mutex_);
  while (pending_.empty() && !finished_ && !failure_) changed_.wait(mutex_);
  if (!pending_.empty()) {
    SpeechTranscriptionResult result = std::move(pending_.front());
    pending_.pop_front();
    return result;
  }
  // The failure is raised only after the pending results are drained, so results delivered before
  // fail still reach the consumer.
  if (failure_) throw SpeechError(*failure_);
  return std::nullopt;
}

void ResultSequence::deliver(SpeechTranscriptionResult result) {
  {
    MutexLock lock(mutex_);
    if (finished_ || failure_) return;
    pending_.push_back(std::move(result));
  }
  changed_.notifyAll();
}

void ResultSequence::finish() {
  {
    MutexLock lock(mutex_);
    // A failed sequence stays failed: finish after fail changes nothing, so next keeps throwing.
    if (failure_) return;
    finished_ = true;
  }
  changed_.notifyAll();
}

void ResultSequence::fail(const std::string& description) {
  {
    MutexLock lock(mutex_);
    if (finished_ || failure_) return;
    failure_ = description;
  }
  changed_.notifyAll();
}

namespace {

// Appends the frames of `from` to `into`, which has room for them; both have one format.
void appendFrames(AVAudioPCMBuffer& into, const AVAudioPCMBuffer& from) {
  // This is a byte offset within each plane. With 2 bytes per frame and 100 frames already in
  // `into`, the copy lands at byte 200 of every plane.
  const std::size_t offset = std::size_t{into.frameLength()} * from.bytesPerFrameInPlane();
  const std::size_t bytes = std::size_t{from.frameLength()} * from.bytesPerFrameInPlane();
  for (std::uint32_t plane = 0; plane < from.planeCount(); ++plane) {
    if (bytes > 0) std::memcpy(into.planeBytes(plane) + offset, from.planeBytes(plane), bytes);
  }
  into.setFrameLength(into.frameLength() + from.frameLength());
}

// Appends the frames of `input` to `last` when both are buffers of one format and the frames of
// both fit kJoinedBufferBytes; `last` is first replaced by a buffer of that size when it has no
// room. False, with nothing changed, otherwise (or when no buffer can be had).
bool joinInto(AnalyzerInput& last, const AnalyzerInput& input) {
  if (!last.buffer || !input.buffer || !(last.buffer->format() == input.buffer->format())) {
    return false;
  }
  const AVAudioPCMBuffer& from = *input.buffer;
  const std::size_t frameBytes = from.bytesPerFrameInPlane() * from.planeCount();
  if (frameBytes == 0) return false;
  // The frames a joined buffer can hold: kJoinedBufferBytes divided by the bytes of one frame
  // across all planes.
  const std::size_t fitting = kJoinedBufferBytes / frameBytes;
  const std::size_t frames = std::size_t{last.buffer->frameLength()} + from.frameLength();
  if (frames > fitting) return false;
  // A buffer of the full fitting size is made once, so later joins append to it without a new
  // buffer until it is full.
  if (frames > last.buffer->frameCapacity()) {
    std::unique_ptr<AVAudioPCMBuffer> joined =
        AVAudioPCMBuffer::make(from.format(), static_cast<std::uint32_t>(fitting));
    if (!joined) return false;
    appendFrames(*joined, *last.buffer);
    last.buffer = std::move(joined);
  }
  appendFrames(*last.buffer, from);
  return true;
}

double secondsOf(const AnalyzerInput& input) {
  // No buffer, or a rate that is not positive, counts as no audio and stays out of the pacing
  // sums.
  if (!input.buffer || input.buffer->format().sampleRate() <= 0) return 0;
  return input.buffer->frameLength() / input.buffer->format().sampleRate();
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void AnalyzerInputSequence::yield(AnalyzerInput input) {
  {
    MutexLock lock(mutex_);
    if (finished_) return;
    const double seconds = secondsOf(input);
    if (seconds > 0) {
      const Clock::time_point now = Clock::now();
      const bool first = !firstAudio_;
      if (first) firstAudio_ = now;
      pace_.sentSeconds += seconds;
      pace_.waitingSeconds += seconds;
      // How far the sent audio is ahead of real time, measured from when the sequence was opened,
      // or from the first audio when no opening time is set.
      const double ahead = pace_.sentSeconds - secondsBetween(opened_.value_or(*firstAudio_), now);
      pace_.mostAheadSeconds = first ? ahead : std::max(pace_.mostAheadSeconds, ahead);
    }
    // An input is merged into the last one only once more than kJoinAfterWaiting inputs are
    // waiting. A merge skips the wakeup, since the consumer already has items to take.
    if (pending_.size() > kJoinAfterWaiting && joinInto(pending_.back(), input)) return;
    pending_.push_back(std::move(input));
  }
  changed_.notifyAll();
}

void AnalyzerInputSequence::finish() {
  {
    MutexLock lock(mutex_);
    finished_ = true;
  }
  changed_.notifyAll();
}

void AnalyzerInputSequence::waitForRoom(double seconds) {
  MutexLock lock(mutex_);
  while (pace_.waitingSeconds > seconds && !stoppedTaking_) changed_.wait(mutex_);
}

std::optional<AnalyzerInput> AnalyzerInputSequence::next() {
  std::optional<AnalyzerInput> input;
  {
    MutexLock lock(mutex_);
    while (pending_.empty() && !finished_) changed_.wait(mutex_);
    if (pending_.empty()) return std::nullopt;
    input.emplace(std::move(pending_.front()));
    pending_.pop_front();
    // Sums of many durations drift by rounding: nothing waiting is no audio waiting.
    pace_.waitingSeconds =
        pending_.empty() ? 0 : std::max(0.0, pace_.waitingSeconds - secondsOf(*input));
  }
  changed_.notifyAll();  // a producer waiting for room
  return input;
}

void AnalyzerInputSequence::stopTaking() {
  {
    MutexLock lock(mutex_);
    stoppedTaking_ = true;
  }
  changed_.notifyAll();
}

InputPace AnalyzerInputSequence::pace() {
  MutexLock lock(mutex_);
  InputPace pace = pace_;
  if (firstAudio_) {
    const Clock::time_point now = Clock::now();
    // wallSeconds counts from the opening when it is known, and streamingSeconds always from the
    // first audio. Before any audio, both stay as stored.
    pace.wallSeconds = secondsBetween(opened_.value_or(*firstAudio_), now);
    pace.streamingSeconds = secondsBetween(*firstAudio_, now);
  }
  return pace;
}

}  // namespace quillmor_speech
