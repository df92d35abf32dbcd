// The second pass over PocketSphinx (recognition_decoder.h): its audio decoded again, on the same
// decoder, as one whole utterance whose cepstra are normalised by their own mean (as PocketSphinx's
// batch decoder does), instead of the running estimate of the live pass, which starts from the
// model's default and lags the speaker.
//
// The cepstra are computed by a front end of the pass's own, configured as the decoder's, so
// the decoder's front end (its sample count, noise and voice-activity state) keeps following the
// live stream. Silence the front end drops is left out of the pass as the batch decoder leaves
// it out, and each frame kept is mapped back to where its audio lies in the stream.
//
// Around the pass, the decoder's live normalisation is kept: its type is put back, and its
// running mean is replaced by the utterance's own (weighted as the library's window of frames),
// so that the next utterance's live pass starts from this speaker's level, not the model's. A
// pass over an utterance that may yet go on leaves the running mean as it was, and carries its
// own over later, once the utterance is known to have ended there.
//
// A model's settings may give its final words a search of their own (the library's flat search
// after its tree search, as its batch decoder runs): the decoder's search named kFinalPassSearch.
// Every pass then decodes with it, and puts the live pass's search back after (such a model
// runs no early passes).
//
// Failures: decode throws SpeechError when the decoder fails; the decoder must not be used
// after that.
//
// Thread safety: none; a pass and its decoder are used by one thread at a time.
#pragma once

#include <pocketsphinx.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/pocketsphinx/pocketsphinx_handles.h"
#include "streaming/recognition_decoder.h"

namespace quillmor_speech {

// The name of the search that gives the final words, when it is not the live pass's.
inline constexpr const char* kFinalPassSearch = "final-pass";

class WholeUtterancePass : public UtteranceDecoder {
 public:
  // The decoder has started its stream and outlives the pass. Throws SpeechError when the front
  // end cannot be made, or the decoder's model normalises no cepstral mean ("-cmn none").
  explicit WholeUtterancePass(ps_decoder_t* decoder);

  // When the utterance has ended, its mean becomes the live pass's running mean.
  std::vector<Word> decode(std::span<const std::int16_t> samples, std::size_t firstSample,
                           bool ended) override;

  // Makes the mean of the last pass the live pass's running mean (nothing when it measured
  // none).
  void earlyPassEnded() override;

  // None when the final words have a search of their own.
  bool wantsEarlyPasses() const override { return !ownSearch_; }

 private:
  // The cepstra of the samples the front end keeps as speech, and the stream frame of each.
  void computeCepstra(std::span<const std::int16_t> samples, std::size_t firstSample);

  ps_decoder_t* decoder_;
  bool ownSearch_ = false;  // the final words have a search of their own
  FrontEndHandle frontEnd_;
  int frameShift_ = 160;  // samples per frame
  int width_ = 13;        // coefficients per frame
  std::vector<mfcc_t> cepstra_;
  std::vector<int> streamFrames_;  // of each frame in cepstra_
  std::vector<mfcc_t> lastMean_;   // the mean the last pass measured
};

}  // namespace quillmor_speech
