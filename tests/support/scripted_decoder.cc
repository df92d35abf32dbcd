/*
 * Plays the live and second decoder passes from a DecoderScript, with the live pass's clock being
 * the samples fed divided by the rate, and builds the matching synthetic audio. startUtterance and
 * endUtterance must alternate, starting inside an utterance; the second pass maps its sample range
 * to stream seconds and records each call.
 */
#include "support/scripted_decoder.h"

#include <cmath>
#include <numbers>
#include <random>

namespace quillmor_speech {

namespace {

// 100 frames per second: each frame is 10 ms.
constexpr double kFrameRate = 100;

// Rounds to the nearest frame: 1.237 s gives frame 124.
int frameAt(double seconds) { return static_cast<int>(std::lround(seconds * kFrameRate)); }

}  // namespace

bool ScriptedLiveDecoder::feed(std::span<const std::int16_t> piece) {
  if (!inUtterance_) throw SpeechError("audio fed outside an utterance");
  fed_ += piece.size();
  const double t = now();
  for (const ScriptedWord& word : script_.words) {
    if (word.end < utteranceStart_) continue;
    // Judged at the time after the piece: a word from 1.0 to 1.5 s with hangover 0.3 is heard for
    // pieces ending after 1.0 up to 1.8; tones get no hangover.
    if (word.start < t && t <= word.end + script_.hangover) return true;
  }
  for (const ScriptedTones& tones : script_.tones) {
    if (tones.end >= utteranceStart_ && tones.start < t && t <= tones.end) return true;
  }
  return false;
}

std::vector<Word> ScriptedLiveDecoder::hypothesis(bool withPosteriors) const {
  const double t = now();
  std::vector<Word> segments;
  double lastEnd = utteranceStart_;
  for (const ScriptedWord& word : script_.words) {
    if (word.end < utteranceStart_ || word.start >= t) continue;
    // Clipped to the utterance and to now; utterance start 0.5, word 0.2 to 1.0 and now 0.8 give
    // frames 50 to 79, the end frame being exclusive minus one.
    const int start = frameAt(std::max(word.start, utteranceStart_));
    const int end = frameAt(std::min(word.end, t)) - 1;
    if (end < start) continue;
    segments.push_back(Word{word.live, start, end, withPosteriors ? 0.8 : std::optional<double>()});
    lastEnd = std::min(word.end, t);
  }
  // A trailing pause from the last word's end to now: end 1.0 and now 1.3 add "" over frames 100
  // to 129.
  if (!segments.empty() && frameAt(t) > frameAt(lastEnd)) {
    segments.push_back(Word{"", frameAt(lastEnd), frameAt(t) - 1, std::nullopt});
  }
  return segments;
}

void ScriptedLiveDecoder::endUtterance() {
  if (!inUtterance_) throw SpeechError("an utterance ended twice");
  inUtterance_ = false;
  ++ended_;
}

void ScriptedLiveDecoder::startUtterance() {
  if (inUtterance_) throw SpeechError("an utterance started twice");
  inUtterance_ = true;
  // Words that ended before this point are ignored by feed and hypothesis.
  utteranceStart_ = now();
}

std::vector<Word> ScriptedSecondPass::decode(std::span<const std::int16_t> samples,
                                             std::size_t firstSample, bool ended) {
  calls_.push_back({firstSample, samples.size(), ended});
  const double from = static_cast<double>(firstSample) / sampleRate_;
  const double to = static_cast<double>(firstSample + samples.size()) / sampleRate_;
  // The leading empty word marks the first frame; frames are counted from the stream's start, so
  // firstSample 16000 of 8000 samples at 16 kHz covers 1.0 to 1.5 s, and a word from 1.2 to 1.4
  // (middle 1.3) comes back as frames 120 to 139.
  std::vector<Word> segments{Word{"", frameAt(from), frameAt(from), std::nullopt}};
  for (const ScriptedWord& word : script_.words) {
    const double middle = (word.start + word.end) / 2;
    if (middle < from || middle >= to || word.final.empty()) continue;
    segments.push_back(Word{word.final, frameAt(word.start), frameAt(word.end) - 1, 0.9});
  }
  return segments;
}

std::vector<std::int16_t> scriptedAudio(const DecoderScript& script, double seconds,
                                        double sampleRate) {
  std::vector<std::int16_t> audio(static_cast<std::size_t>(std::lround(seconds * sampleRate)));
  // A fixed seed makes the audio the same on every run.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> hiss(-8, 8);
  std::uniform_int_distribution<int> noise(-9000, 9000);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    int sample = hiss(random);
    for (const ScriptedWord& word : script.words) {
      if (word.start <= t && t < word.end) sample = noise(random);
    }
    for (const ScriptedTones& tones : script.tones) {
      // Tones override words; the two 4000-amplitude sines peak under 8000, inside int16.
      if (tones.start <= t && t < tones.end) {
        sample = static_cast<int>(4000 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  4000 * std::sin(2 * std::numbers::pi * 660 * t));
      }
    }
    audio[i] = static_cast<std::int16_t>(sample);
  }
  return audio;
}

}  // namespace quillmor_speech
