// The sample rate an acoustic model was trained at, which is the rate the recognizer runs at: a
// model hears audio at any other rate as faster or slower speech.
//
// A PocketSphinx acoustic model states its front end's settings in its folder's feat.params, as
// command-line arguments ("-samprate 8000 -nfft 256 …"); the library reads that file over its
// own defaults when it loads the model, so a model without "-samprate" there is for 16000 Hz.
// The file is read here as the library reads it (words split at white space, quotes joining
// words, "#" at the start of an argument's name commenting out its line, the last of repeated
// arguments counting), without loading the model.
//
// Thread safety: plain functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace quillmor_speech {

// The library's own rate, for a model whose feat.params does not set one.
inline constexpr double kDefaultModelSampleRate = 16000;

// The rates the recognizer runs at: whole numbers of Hz in this range.
inline constexpr double kLowestModelSampleRate = 8000;
inline constexpr double kHighestModelSampleRate = 48000;

// feat.params is a few hundred bytes; a larger one is not read.
inline constexpr std::size_t kMaxFeatureParametersBytes = 64 * 1024;

// The rate that the text of a feat.params sets: the value of its last "-samprate", or
// kDefaultModelSampleRate when it has none. Fails, quoting the value, when that is not a
// decimal number ("the acoustic model's feat.params gives the sample rate \"fast\", which is not
// a number"; the value's first 40 bytes, those outside printable ASCII shown as "?"), or when
// one quotation is inside another (the library then reads none of it).
StatusOr<double> featureParametersSampleRate(std::string_view text);

// The rate of the acoustic model in the folder `acousticModel`, from its feat.params (no such
// file or folder: kDefaultModelSampleRate). Fails as featureParametersSampleRate does, or when the
// file cannot be read, is not a regular file or is larger than kMaxFeatureParametersBytes.
StatusOr<double> acousticModelSampleRate(const std::string& acousticModel);

// Why the recognizer cannot run a model of this rate ("the acoustic model is for 96000 Hz
// audio, and the speech recognizer takes models of a whole number of Hz from 8000 to 48000"),
// or nothing when it can.
std::optional<std::string> sampleRateProblem(double rate);

// The rate as a text of digits ("8000", "22050"), or as the shortest decimal that reads back
// as it ("8000.5", "1e+300", "nan").
std::string rateText(double rate);

}  // namespace quillmor_speech
