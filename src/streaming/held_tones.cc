/*
 * Measures how much of the loud audio lies in long runs of frames whose spectrum nearly repeats
 * the one three hops earlier. Frame sizes follow from the sample rate; a Hann-windowed real
 * transform from libavutil then gives each frame's magnitude spectrum and energy. heldToneShare
 * walks the frames in order, comparing each with its lagged partner and counting the lengths of
 * runs of matches.
 */
#include "streaming/held_tones.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace quillmor_speech {

namespace {

constexpr double kFrameSeconds = 0.032;
constexpr double kHopSeconds = 0.01;
constexpr int kLagFrames = 3;
constexpr double kHeldSimilarity = 0.9;
constexpr int kShortestRun = 8;
constexpr double kLoudRange = 1e-3;  // 30 dB below the loudest frame's energy
constexpr int kFewestLoudFrames = 20;

// Adapts av_tx_uninit, which takes the context's address, to unique_ptr, so the context is freed
// on every return from spectra.
struct TransformDeleter {
  void operator()(AVTXContext* context) const { av_tx_uninit(&context); }
};
using TransformPtr = std::unique_ptr<AVTXContext, TransformDeleter>;

// The frames of the analysis in samples at one rate: 32 ms every 10 ms, each transformed with
// zeros after it up to a power of two (none at 8 and 16 kHz).
struct Framing {
  int frameSamples;
  int hopSamples;
  int transformSize;
  int bins() const { return transformSize / 2 + 1; }
};

// At 16 kHz: frame 512, hop 160, size 512, 257 bins; at 44.1 kHz: frame 1411, hop 441, size 2048,
// so 637 zeros follow each frame.
Framing framingAt(double sampleRate) {
  const int frame =
      static_cast<int>(std::clamp(std::lround(kFrameSeconds * sampleRate), 2L, 1L << 16));
  const int hop = static_cast<int>(std::clamp(std::lround(kHopSeconds * sampleRate), 1L, 1L << 16));
  int size = 2;
  while (size < frame) size *= 2;
  return {frame, hop, size};
}

// The magnitude spectrum of every frame, one row of bins after another, and each frame's energy.
bool spectra(std::span<const std::int16_t> samples, const Framing& framing,
             std::vector<float>& magnitudes, std::vector<double>& energies) {
  const int frameSamples = framing.frameSamples;
  const int hopSamples = framing.hopSamples;
  const int bins = framing.bins();
  AVTXContext* raw = nullptr;
  av_tx_fn transform = nullptr;
  const float scale = 1.0f;
  // A real-input transform of transformSize points at unit scale; if it cannot be set up,
  // heldToneShare returns 0.
  if (av_tx_init(&raw, &transform, AV_TX_FLOAT_RDFT, 0, framing.transformSize, &scale,
                 AV_TX_UNALIGNED) < 0) {
    return false;
  }
  TransformPtr context(raw);
  std::vector<float> window(frameSamples);
  for (int i = 0; i < frameSamples; ++i) {
    // Periodic Hann window: 0 at the first sample, 1 at the middle one.
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frameSamples));
  }
  // Entries past frameSamples are never written, so they stay zero for every frame.
  std::vector<float> in(framing.transformSize);  // zeros after the frame
  std::vector<AVComplexFloat> out(bins);
  // Only whole frames are taken: 16000 samples at 16 kHz give 97 frames, and audio shorter than
  // one frame gives none.
  for (std::size_t at = 0; at + frameSamples <= samples.size(); at += hopSamples) {
    for (int i = 0; i < frameSamples; ++i) in[i] = samples[at + i] * window[i];
    transform(context.get(), out.data(), in.data(), sizeof(float));
    double energy = 0;
    for (const AVComplexFloat& bin : out) {
      const double power =
          static_cast<double>(bin.re) * bin.re + static_cast<double>(bin.im) * bin.im;
      magnitudes.push_back(static_cast<float>(std::sqrt(power)));
      // Energy is the power summed over the bins, so it only compares frames of one framing.
      energy += power;
    }
    energies.push_back(energy);
  }
  return true;
}

}  // namespace

double heldToneShare(std::span<const std::int16_t> samples, double sampleRate) {
  const Framing framing = framingAt(sampleRate);
  const int bins = framing.bins();
  std::vector<float> magnitudes;
  std::vector<double> energies;
  if (!spectra(samples, framing, magnitudes, energies) || energies.empty()) return 0;
  const double loudest = *std::max_element(energies.begin(), energies.end());
  auto loud = [&](std::size_t frame) {
    // Silent audio has loudest 0, so no frame is loud and the share is 0.
    return loudest > 0 && energies[frame] > loudest * kLoudRange;
  };
  // Cosine of two magnitude spectra; magnitudes are never negative, so it lies in 0 to 1, and the
  // 1e-9 keeps two silent frames from dividing by zero.
  auto similarity = [&](std::size_t a, std::size_t b) {
    const float* x = magnitudes.data() + a * bins;
    const float* y = magnitudes.data() + b * bins;
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < bins; ++i) {
      xy += static_cast<double>(x[i]) * y[i];
      xx += static_cast<double>(x[i]) * x[i];
      yy += static_cast<double>(y[i]) * y[i];
    }
    return xy / std::sqrt(xx * yy + 1e-9);
  };
  int loudFrames = 0, inLongRuns = 0, run = 0;
  // A run shorter than 8 matches (about 80 ms) is dropped, as speech gives.
  auto endRun = [&] {
    if (run >= kShortestRun) inLongRuns += run;
    run = 0;
  };
  // Starts at kLagFrames so that every frame has a partner three hops back.
  for (std::size_t frame = kLagFrames; frame < energies.size(); ++frame) {
    // A quiet frame on either side breaks the run and leaves the pair out of the denominator.
    if (!loud(frame) || !loud(frame - kLagFrames)) {
      endRun();
      continue;
    }
    ++loudFrames;
    if (similarity(frame, frame - kLagFrames) > kHeldSimilarity) {
      ++run;
    } else {
      endRun();
    }
  }
  // Counts a run still open at the last frame.
  endRun();
  if (loudFrames < kFewestLoudFrames) return 0;
  // With 100 loud frames and runs of 12 and 5, the share is 12/100 = 0.12.
  return static_cast<double>(inLongRuns) / loudFrames;
}

}  // namespace quillmor_speech
