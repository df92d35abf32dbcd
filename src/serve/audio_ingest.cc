#include "serve/audio_ingest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

#include "output/output.h"
#include "platform/audio_convert/audio_converter.h"

namespace quillmor_speech {

std::optional<AVAudioFormat> hostInputFormat(double sampleRate) {
  if (!isSupportedSampleRate(sampleRate)) return std::nullopt;
  return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, sampleRate, 1, true);
}

std::optional<std::uint32_t> convertedCapacity(double analyzerRate, std::uint32_t frames,
                                               double inputRate) {
  double scaled = std::trunc(analyzerRate * static_cast<double>(frames) / inputRate);
  if (!std::isfinite(scaled) || scaled < 0 || scaled > 4294967295.0 - 1024) return std::nullopt;
  return static_cast<std::uint32_t>(scaled) + 1024;
}

namespace {

// Input bytes of an audio frame handed on at a time. A larger frame goes on in slices of this
// size, each converted and yielded as a frame of its own, after the same wait for room as a
// frame: the conversion and the audio waiting cost what the same audio in small frames costs,
// whatever the frame's length.
constexpr std::size_t kSliceBytes = 64 * 1024;

// Samples of a frame in a buffer of the input format. Throws std::bad_alloc when no buffer can
// be had.
std::unique_ptr<AVAudioPCMBuffer> inputBuffer(const AVAudioFormat& format,
                                              std::span<const std::uint8_t> samples) {
  auto frames = static_cast<std::uint32_t>(samples.size() / 2);
  std::unique_ptr<AVAudioPCMBuffer> buffer = AVAudioPCMBuffer::make(format, frames);
  if (!buffer) throw std::bad_alloc();
  buffer->setFrameLength(frames);
  if (frames > 0) std::memcpy(buffer->planeBytes(0), samples.data(), std::size_t{frames} * 2);
  return buffer;
}

// Converts one slice's buffer with the session's converter, giving it exactly this buffer and
// then "no data now", so the converter keeps its state for the next slice. Nothing when the
// slice is dropped (a conversion error) or produced no frames. Throws std::bad_alloc when the
// memory for the conversion cannot be had: audio is never dropped for want of memory.
std::unique_ptr<AVAudioPCMBuffer> convertSlice(AVAudioConverter& converter,
                                               const AVAudioFormat& analyzerFormat,
                                               AVAudioPCMBuffer& input, double inputRate) {
  std::optional<std::uint32_t> capacity =
      convertedCapacity(analyzerFormat.sampleRate(), input.frameLength(), inputRate);
  if (!capacity) return nullptr;
  std::unique_ptr<AVAudioPCMBuffer> output = AVAudioPCMBuffer::make(analyzerFormat, *capacity);
  if (!output) throw std::bad_alloc();
  bool supplied = false;
  StatusOr<AVAudioConverterOutputStatus> converted = converter.convert(
      *output, [&](std::uint32_t, AVAudioConverterInputStatus& status) -> AVAudioPCMBuffer* {
        if (supplied) {
          status = AVAudioConverterInputStatus::noDataNow;
          return nullptr;
        }
        supplied = true;
        status = AVAudioConverterInputStatus::haveData;
        return &input;
      });
  if (!converted && converted.status().code() == StatusCode::noMemory) throw std::bad_alloc();
  if (!converted || output->frameLength() == 0) return nullptr;
  // The output buffer has a margin of 1024 frames; a buffer waiting in the input sequence should
  // cost only the samples it holds.
  output->shrinkToFit();
  return output;
}

// What the converter still holds once the input has ended (the resampler's filter delay: the
// last milliseconds of the session's audio), handed on like a slice. Throws std::bad_alloc as
// convertSlice does.
void yieldConverterTail(AVAudioConverter& converter, const AVAudioFormat& analyzerFormat,
                        AnalyzerInputSequence& input) {
  constexpr std::uint32_t kTailFrames = 4096;
  for (;;) {
    std::unique_ptr<AVAudioPCMBuffer> output = AVAudioPCMBuffer::make(analyzerFormat, kTailFrames);
    if (!output) throw std::bad_alloc();
    StatusOr<AVAudioConverterOutputStatus> converted = converter.convert(
        *output, [](std::uint32_t, AVAudioConverterInputStatus& status) -> AVAudioPCMBuffer* {
          status = AVAudioConverterInputStatus::endOfStream;
          return nullptr;
        });
    if (!converted && converted.status().code() == StatusCode::noMemory) throw std::bad_alloc();
    if (!converted || output->frameLength() == 0) return;
    output->shrinkToFit();
    input.yield(AnalyzerInput(std::move(output)));
    if (*converted == AVAudioConverterOutputStatus::endOfStream) return;
  }
}

}  // namespace

void streamAudio(int fd, const AVAudioFormat& inputFormat, const AVAudioFormat& analyzerFormat,
                 SpeechAnalyzer& analyzer, AnalyzerInputSequence& input, ResultTask& resultTask) {
  std::unique_ptr<AVAudioConverter> converter;
  if (!(inputFormat == analyzerFormat)) {
    Status failure;
    converter = AVAudioConverter::make(inputFormat, analyzerFormat, &failure);
    if (!converter && failure.code() == StatusCode::noMemory) throw std::bad_alloc();
  }
  for (;;) {
    input.waitForRoom(kMostAudioWaitingSeconds);
    std::optional<FrameHeader> header = readFrameHeader(fd);
    if (!header) break;
    // The payloads of the end frame and of frames that are ignored are read and dropped a chunk
    // at a time, never held.
    if (header->type == static_cast<std::uint8_t>(FrameType::end)) {
      (void)skipFramePayload(fd, *header);
      break;
    }
    if (header->type != static_cast<std::uint8_t>(FrameType::audio)) {
      if (!skipFramePayload(fd, *header)) break;
      continue;
    }
    // Held whole until it has all arrived: the audio of a frame cut by the end of the input is
    // dropped.
    std::optional<Bytes> payload = readFramePayload(fd, *header);
    if (!payload) break;
    if (payload->empty()) continue;
    const std::size_t length = payload->size() / 2 * 2;  // a last odd byte is dropped
    // One slice at least: a frame of one byte is a buffer of no samples.
    for (std::size_t at = 0; at == 0 || at < length; at += kSliceBytes) {
      if (at > 0) input.waitForRoom(kMostAudioWaitingSeconds);
      std::unique_ptr<AVAudioPCMBuffer> buffer = inputBuffer(
          inputFormat, std::span(*payload).subspan(at, std::min(kSliceBytes, length - at)));
      if (!converter) {
        if (inputFormat == analyzerFormat) input.yield(AnalyzerInput(std::move(buffer)));
        continue;
      }
      if (std::unique_ptr<AVAudioPCMBuffer> converted =
              convertSlice(*converter, analyzerFormat, *buffer, inputFormat.sampleRate())) {
        input.yield(AnalyzerInput(std::move(converted)));
      }
    }
  }
  if (converter) yieldConverterTail(*converter, analyzerFormat, input);
  input.finish();
  try {
    analyzer.finalizeAndFinishThroughEndOfInput();
  } catch (...) {
    failFromCurrentException("recognition_failed");
  }
  resultTask.join();
  emitEvent({{"type", std::string("done")}});
}

}  // namespace quillmor_speech
