#include "streaming/recognition.h"

#include <algorithm>

#include "streaming/held_tones.h"

namespace quillmor_speech {

Recognition::Recognition(LiveDecoder& live, UtteranceDecoder& secondPass, double sampleRate,
                         double frameRate, ReportingOptions reporting, AttributeOptions attributes,
                         std::string locale, ResultSequence& results)
    : live_(live),
      secondPass_(secondPass),
      sampleRate_(sampleRate),
      frameRate_(frameRate),
      reporting_(reporting),
      attributes_(attributes),
      results_(results),
      writer_(std::move(locale)),
      // An early pass gives the final at a pause from audio that ends there.
      endpointer_(sampleRate, reporting.volatileResults, secondPass.wantsEarlyPasses()),
      cutter_(endpointer_.spans().piece),
      normalizer_(static_cast<double>(endpointer_.spans().piece) / sampleRate),
      audio_(endpointer_.spans().lead),
      isWord_([&live](const std::string& word) { return live.hasWord(word); }) {}

void Recognition::feed(std::span<const std::int16_t> samples) {
  cutter_.append(samples, [this](std::span<std::int16_t> piece) { feedPiece(piece); });
}

void Recognition::finish() {
  std::vector<std::int16_t> rest = cutter_.takeRest();
  if (!rest.empty()) feedPiece(rest);
  switch (endpointer_.finish()) {
    case Action::confirmEarly:
      deliverFinal(*utterance_.early, false, true);  // nothing follows: no mean to carry
      break;
    case Action::endUtterance:
      endUtterance(false, false);
      break;
    default:
      break;
  }
}

void Recognition::feedPiece(std::span<std::int16_t> piece) {
  const double level = levelDb(piece);
  audio_.append(piece);  // as it came
  normalizer_.apply(piece, level);
  const bool speech = live_.feed(piece);
  samplesFed_ += piece.size();
  const bool inUtterance = endpointer_.inUtterance();
  audio_.heard(speech && !inUtterance, inUtterance, samplesFed_);
  std::vector<Word> segments;
  if (endpointer_.wantsHypothesis(speech, samplesFed_)) segments = live_.hypothesis(false);
  const Action action = endpointer_.next({.speech = speech,
                                          .levelDb = level,
                                          .fed = samplesFed_,
                                          .utterance = audio_.utterance().size(),
                                          .endsInPause = endsInPause(segments)});
  switch (action) {
    case Action::none:
      break;
    case Action::partial:
      deliverPartial(segments);
      break;
    case Action::passEarly:
      passEarly();
      break;
    case Action::confirmEarly:
      secondPass_.earlyPassEnded();
      deliverFinal(*utterance_.early, false, false);
      break;
    case Action::endUtterance:
      endUtterance(false, true);
      break;
    case Action::capUtterance:
      endUtterance(true, true);
      break;
  }
}

std::vector<Word> Recognition::finalWords(bool ended) {
  const std::span<const std::int16_t> audio = audio_.utterance();
  return unlessMusic(spokenWords(secondPass_.decode(audio, audio_.start(), ended)));
}

std::vector<Word> Recognition::unlessMusic(std::vector<Word> words) const {
  if (heldToneShare(audio_.utterance(), sampleRate_) >= kMusicShare) words.clear();
  return words;
}

void Recognition::endUtterance(bool cut, bool startNext) {
  live_.endUtterance();
  // Far behind a live host: the live pass's words, and its running mean goes on.
  deliverFinal(endpointer_.shedding() == Shedding::secondPass
                   ? unlessMusic(spokenWords(live_.hypothesis(attributes_.transcriptionConfidence)))
                   : finalWords(true),
               cut, !startNext);
  if (startNext) live_.startUtterance();
}

void Recognition::passEarly() {
  live_.endUtterance();
  // The live pass's words as its own end of utterance settles them (the last word of a
  // hypothesis in progress often still stretches over the pause).
  const std::vector<Word> settled = spokenWords(live_.hypothesis(false));
  // The pass is given the trailing silence it would have had at the live pass's end of speech,
  // repeated from the pause so far: how much silence an utterance ends in moves its mean.
  audio_.pad(endpointer_.pause(), endpointer_.spans().trail);
  utterance_.early = finalWords(false);
  audio_.unpad();
  // Shown now, and kept before the next live pass's words should the utterance go on: the
  // pass's words over the whole utterance (the likely final), or, when it found none (held
  // tones, noise), the live pass's words after those kept already.
  if (!utterance_.early->empty()) {
    utterance_.earlier = *utterance_.early;
    if (!writer_.sentenceMayEndAfter(utterance_.early->back().text)) endpointer_.holdOpen();
  } else {
    utterance_.earlier.insert(utterance_.earlier.end(), settled.begin(), settled.end());
  }
  if (reporting_.volatileResults) deliverPartial({});
  live_.startUtterance();
}

void Recognition::deliverFinal(const std::vector<Word>& words, bool cut, bool inputEnded) {
  if (!words.empty()) {
    const std::vector<Word> kept = keptWhole(words, utterance_.lastPartialText, isWord_);
    const bool ends = inputEnded || (!cut && writer_.sentenceMayEndAfter(kept.back().text));
    results_.deliver(makeResult(kept, true, {.begins = !sentenceOpen_, .ends = ends}));
    sentenceOpen_ = !ends;
  }
  utterance_ = Utterance{};
  audio_.end(cut, samplesFed_);
}

void Recognition::deliverPartial(const std::vector<Word>& segments) {
  std::vector<Word> words = utterance_.earlier;
  const std::vector<Word> live = spokenWords(segments);
  words.insert(words.end(), live.begin(), live.end());
  if (words.empty()) return;
  std::string text = joinedText(words);
  if (text == utterance_.lastPartialText) return;
  results_.deliver(makeResult(words, false, {.begins = !sentenceOpen_, .ends = false}));
  utterance_.lastPartialText = std::move(text);
  endpointer_.partialShown(samplesFed_);
}

SpeechTranscriptionResult Recognition::makeResult(const std::vector<Word>& words, bool isFinal,
                                                  SentenceEdges edges) const {
  SpeechTranscriptionResult result;
  result.isFinal = isFinal;
  result.text = resultRuns(words, isFinal && attributes_.transcriptionConfidence, frameRate_,
                           isFinal, writer_, isWord_, edges);
  const double fedSeconds = static_cast<double>(samplesFed_) / sampleRate_;
  const double start = std::min(words.front().startFrame / frameRate_, fedSeconds);
  const double end = std::clamp((words.back().endFrame + 1) / frameRate_, start, fedSeconds);
  result.range = CMTimeRange{CMTime{start}, CMTime{end - start}};
  return result;
}

}  // namespace quillmor_speech
