/*
 * The live pass over a PocketSphinx decoder: the constructor begins its stream and first
 * utterance, and feed searches each piece and reports whether voice activity is heard. Each
 * library call's result goes through checkPocketSphinx.
 */
#include "platform/pocketsphinx/live_pass.h"

#include "platform/pocketsphinx/decoder_hypothesis.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"
#include "platform/speech/speech_engine.h"

namespace quillmor_speech {

LivePass::LivePass(ps_decoder_t* decoder) : decoder_(decoder) {
  // The stream is started before the first utterance, so that utterance begins a new stream.
  checkPocketSphinx(ps_start_stream(decoder_), "Starting recognition failed");
  checkPocketSphinx(ps_start_utt(decoder_), "Starting recognition failed");
}

bool LivePass::feed(std::span<const std::int16_t> piece) {
  // With no_search and full_utt both 0, the piece is searched as part of a running utterance.
  checkPocketSphinx(ps_process_raw(decoder_, piece.data(), piece.size(), 0, 0),
                    "Recognising the audio failed");
  return ps_get_in_speech(decoder_) != 0;
}

std::vector<Word> LivePass::hypothesis(bool withPosteriors) const {
  return hypothesisSegments(decoder_, withPosteriors);
}

bool LivePass::hasWord(const std::string& word) const { return dictionaryHas(decoder_, word); }

void LivePass::endUtterance() {
  checkPocketSphinx(ps_end_utt(decoder_), "Ending an utterance failed");
}

void LivePass::startUtterance() {
  checkPocketSphinx(ps_start_utt(decoder_), "Starting an utterance failed");
}

}  // namespace quillmor_speech
