/*
 * Passes decoded samples from a producer to a consumer through one mutex-guarded libavutil audio
 * FIFO. push blocks while the FIFO holds the larger of two batches and the consumer's wanted_
 * count, unless the queue is closed or unbounded. pop, finding too few frames, records wanted_ and
 * sleeps until that many arrive or the stream ends, so each wake-up hands over a whole batch. end
 * statuses and out-of-memory are reported only after the FIFO drains.
 */
#include "platform/audio_file/sample_queue.h"

#include <algorithm>

#include "platform/audio_convert/ffmpeg_error.h"

namespace quillmor_speech {

namespace {

int batchFrames(AVSampleFormat format, int channels) {
  // Half the read-ahead in whole frames, never below one: with 2-byte samples and one channel,
  // 1048576 / 2 / 2 = 262144 frames.
  const int frameBytes = std::max(1, av_get_bytes_per_sample(format) * channels);
  return std::max(1, kReadAheadBytes / 2 / frameBytes);
}

}  // namespace

SampleQueue::SampleQueue(AVSampleFormat format, int channels)
    : batchFrames_(batchFrames(format, channels)),
      fifo_(av_audio_fifo_alloc(format, channels, 2 * batchFrames_)) {}

int SampleQueue::push(const std::uint8_t* const* planes, int frames) {
  MutexLock lock(mutex_);
  // When the consumer waits for more than two batches, the bound rises to its wanted_, or both
  // threads would wait forever.
  while (!closed_ && !unbounded_ &&
         av_audio_fifo_size(fifo_.get()) >= std::max(2 * batchFrames_, wanted_)) {
    changed_.wait(mutex_);
  }
  if (closed_) return AVERROR_EXIT;
  if (frames <= 0) return 0;
  // av_audio_fifo_write only reads the samples.
  void** input = reinterpret_cast<void**>(const_cast<std::uint8_t**>(planes));
  int written = av_audio_fifo_write(fifo_.get(), input, frames);
  // The consumer is woken only when what it waits for is there, not for every decoded frame.
  if (wanted_ > 0 && av_audio_fifo_size(fifo_.get()) >= wanted_) changed_.notifyAll();
  // Success is 0, not the count written.
  return written < 0 ? written : 0;
}

void SampleQueue::end(Status status) {
  MutexLock lock(mutex_);
  ended_ = true;
  endStatus_ = std::move(status);
  changed_.notifyAll();
}

void SampleQueue::endOutOfMemory() noexcept {
  MutexLock lock(mutex_);
  ended_ = true;
  outOfMemory_ = true;
  changed_.notifyAll();
}

StatusOr<int> SampleQueue::pop(void* const* planes, int frames) {
  MutexLock lock(mutex_);
  if (!ended_ && av_audio_fifo_size(fifo_.get()) < frames) {
    wanted_ = std::max(frames, batchFrames_);
    changed_.notifyAll();  // a producer held at the read-ahead may go on to `wanted_`
    while (!ended_ && av_audio_fifo_size(fifo_.get()) < wanted_) changed_.wait(mutex_);
    wanted_ = 0;
  }
  const int available = std::min(frames, av_audio_fifo_size(fifo_.get()));
  // Out-of-memory is returned only once the FIFO is empty, so frames decoded earlier are delivered
  // first.
  if (available == 0 && frames > 0 && outOfMemory_) {
    return avError("cannot decode the audio", AVERROR(ENOMEM));
  }
  // An ok end status, or a request for zero frames, yields 0.
  if (available == 0) return frames > 0 && !endStatus_.isOk() ? StatusOr<int>(endStatus_) : 0;
  int got = av_audio_fifo_read(fifo_.get(), const_cast<void**>(planes), available);
  // Frees room, so a producer held at the bound may go on.
  changed_.notifyAll();
  if (got < 0) return avError("cannot read the audio", got);
  return got;
}

void SampleQueue::close() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.notifyAll();
}

void SampleQueue::unbound() {
  MutexLock lock(mutex_);
  unbounded_ = true;
}

bool SampleQueue::wants(int frames) {
  MutexLock lock(mutex_);
  return !ended_ && av_audio_fifo_size(fifo_.get()) < frames;
}

}  // namespace quillmor_speech
