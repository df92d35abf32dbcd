// The recognition driver over a scripted decoder: what a session shows (partials, finals and
// their times), which pass each final comes from, and what each pass is given, without a model.
#include "streaming/recognition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/scripted_decoder.h"

namespace quillmor_speech {
namespace {}  // namespace

// This sits in the library's namespace so that gtest finds it by argument-dependent lookup when it
// prints mismatched call lists. It prints {firstSample, samples, ended}, in the same order as the
// rows' expected calls.
void PrintTo(const SecondPassCall& call, std::ostream* out) {
  *out << "{" << call.firstSample << ", " << call.samples << ", " << (call.ended ? "true" : "false")
       << "}";
}

namespace {

// These are the per-run settings. The defaults give 16 kHz French audio with partials, no
// confidence, no shedding and 20 ms feeds.
struct Options {
  double rate = 16000;
  const char* locale = "fr-FR";  // words joined by spaces, as the script has them
  bool partials = true;
  bool confidence = false;
  std::size_t chunk = 320;  // samples per feed: 20 ms at 16 kHz
  Shedding shedding = Shedding::none;
};

// This holds everything one run shows: the results as text, the finals themselves, and what the
// scripted decoders recorded.
struct Session {
  std::vector<std::string> results;  // "partial 1.00-1.45 go forward"
  std::vector<SpeechTranscriptionResult> finals;
  std::vector<SecondPassCall> calls;
  int earlyPassesEnded = 0;
  int liveUtterancesEnded = 0;
};

// Times are printed to two decimals. For example, a partial from 1 s lasting 0.45 s with text "go
// forward" reads "partial 1.00-1.45 go forward".
std::string described(const SpeechTranscriptionResult& result) {
  char times[64];
  std::snprintf(times, sizeof times, "%.2f-%.2f", result.range.start.seconds,
                result.range.end().seconds);
  return std::string(result.isFinal ? "final " : "partial ") + times + " " + result.plainText();
}

// Both decoders follow the same script, so the live pass and the second pass agree on where each
// word lies.
Session run(const DecoderScript& script, double seconds, const Options& options = {}) {
  ScriptedLiveDecoder live(script, options.rate);
  ScriptedSecondPass second(script, options.rate);
  ResultSequence results;
  {
    // The recognition lives in its own block, so it is destroyed before the result sequence is
    // finished below.
    Recognition recognition(live, second, options.rate, 100, {options.partials},
                            {options.confidence}, options.locale, results);
    // Shedding is set before any audio is fed, so it applies to the whole session.
    recognition.shed(options.shedding);
    const std::vector<std::int16_t> audio = scriptedAudio(script, seconds, options.rate);
    // Audio is fed in `chunk`-sized slices, and the last slice holds whatever is left. For
    // example, 3.5 s at 16 kHz is 56000 samples, or 175 feeds of 320.
    for (std::size_t at = 0; at < audio.size(); at += options.chunk) {
      recognition.feed(std::span(audio).subspan(at, std::min(options.chunk, audio.size() - at)));
    }
    recognition.finish();
  }
  // Finishing the sequence lets the read loop below stop after the last result instead of waiting
  // for more.
  results.finish();
  Session session;
  while (std::optional<SpeechTranscriptionResult> result = results.next()) {
    session.results.push_back(described(*result));
    if (result->isFinal) session.finals.push_back(*result);
  }
  // The second pass's calls, its ended early passes and the live utterances ended are read only
  // after the session has run to its end.
  session.calls = second.calls();
  session.earlyPassesEnded = second.earlyPassesEnded();
  session.liveUtterancesEnded = live.utterancesEnded();
  return session;
}

// "go forward" from 1 s to 2 s; the second pass writes its words in capitals.
DecoderScript goForward() {
  // Each word gives its live-pass text, its second-pass text, and its start and end in seconds.
  return {.words = {{"go", "GO", 1.0, 1.4}, {"forward", "FORWARD", 1.4, 2.0}}};
}

// The same, and after a pause of 0.4 s (an early pass runs in it) "ten meters".
DecoderScript goForwardTenMeters() {
  DecoderScript script = goForward();
  script.words.push_back({"ten", "TEN", 2.4, 2.8});
  script.words.push_back({"meters", "METERS", 2.8, 3.3});
  return script;
}

// Expected calls are in samples. At 16 kHz, {8000, 32000, false} is an early pass from 0.5 s
// lasting 2 s, and {8000, 29600, true} is a pass from 0.5 s to 2.35 s over an utterance that had
// ended.
TEST(Recognition, WhatASessionShowsAndWhichPassItsFinalsComeFrom) {
  struct Row {
    const char* name;
    DecoderScript script;
    double seconds;
    Options options;
    std::vector<std::string> results;
    std::vector<SecondPassCall> calls;
  };
  DecoderScript flat = goForward();
  // Without early passes, the only pass runs after the utterance ends, so its call has `ended`
  // set.
  flat.earlyPasses = false;
  // The tone from 0.5 s to 3.5 s marks the two "la" words as music. The calls then show one ended
  // pass over 0 to 3.55 s and another from 4.5 s for the speech.
  DecoderScript music{.words = {{"la", "LA", 1.0, 1.5}, {"la", "LA", 2.0, 2.5}},
                      .tones = {{0.5, 3.5}}};
  music.words.push_back({"go", "GO", 5.0, 5.4});
  music.words.push_back({"forward", "FORWARD", 5.4, 6.0});
  // The live pass shows "himself" as one dictionary word. The second pass splits it into "him" and
  // "self", yet the expected final keeps it whole over 1.00 to 1.60.
  DecoderScript himself{.words = {{"himself", "him", 1.0, 1.3}, {"", "self", 1.3, 1.6}},
                        .earlyPasses = false,
                        .dictionary = {"himself"}};
  const std::vector<Row> rows = {
      {"the early pass at the pause gives the final, shown at once as a partial",
       goForward(),
       3.5,
       {},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "partial 1.00-2.00 GO FORWARD",
        "final 1.00-2.00 GO FORWARD"},
       {{8000, 32000, false}}},
      {"speech after the pause: the early words stay shown, the final comes from a later pass",
       goForwardTenMeters(),
       5,
       {},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "partial 1.00-2.00 GO FORWARD",
        "partial 1.00-2.45 GO FORWARD ten", "partial 1.00-2.85 GO FORWARD ten meters",
        "partial 1.00-3.30 GO FORWARD TEN METERS", "final 1.00-3.30 GO FORWARD TEN METERS"},
       {{8000, 32000, false}, {8000, 52800, false}}},
      {"a model without early passes: one pass over the utterance as it ended",
       flat,
       3.5,
       {},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "final 1.00-2.00 GO FORWARD"},
       {{8000, 29600, true}}},
      {"no partials asked for: the final alone",
       goForward(),
       3.5,
       {.partials = false},
       {"final 1.00-2.00 GO FORWARD"},
       {{8000, 32000, false}}},
      {"audio of 8 kHz is cut and judged in the same times",
       goForward(),
       3.5,
       {.rate = 8000, .chunk = 160},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "partial 1.00-2.00 GO FORWARD",
        "final 1.00-2.00 GO FORWARD"},
       {{4000, 16000, false}}},
      {"music gets no final, and speech after it still does",
       music,
       7.5,
       {.partials = false},
       {"final 5.00-6.00 GO FORWARD"},
       {{0, 56800, true}, {72000, 32000, false}}},
      {"far behind a live host: the live pass's words are the final, no partial, no second pass",
       goForward(),
       3.5,
       {.shedding = Shedding::secondPass},
       {"final 1.00-2.00 go forward"},
       {}},
      {"a word the live pass showed whole stays whole in the final",
       himself,
       2.5,
       {},
       {"partial 1.00-1.05 himself", "final 1.00-1.60 himself"},
       {{8000, 23200, true}}},
      {"English finals are written as sentences",
       DecoderScript{.words = {{"go", "go", 1.0, 1.4}, {"forward", "forward", 1.4, 2.0}}},
       3.5,
       {.locale = "en-US"},
       // The early pass's words are those shown already: no partial repeats them.
       {"partial 1.00-1.05 Go", "partial 1.00-1.45 Go forward", "final 1.00-2.00 Go forward."},
       {{8000, 32000, false}}},
      {"the input ends mid-word: the final from a pass over what came",
       goForward(),
       1.6,
       {},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "final 1.00-1.40 GO"},
       {{8000, 17600, true}}},
      {"the input ends while an early pass waits: its words are the final",
       goForward(),
       2.3,
       {},
       {"partial 1.00-1.05 go", "partial 1.00-1.45 go forward", "partial 1.00-2.00 GO FORWARD",
        "final 1.00-2.00 GO FORWARD"},
       {{8000, 32000, false}}},
  };
  // `SCOPED_TRACE` puts the row's name on every failure inside this iteration.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Session session = run(row.script, row.seconds, row.options);
    EXPECT_EQ(session.results, row.results);
    EXPECT_EQ(session.calls, row.calls);
  }
}

// The 3.5 s run has audio after the early pass's pause, so the pass is carried. The 2.3 s run ends
// inside the pause.
TEST(Recognition, AnEarlyPassConfirmedByThePauseCarriesWhatItMeasured) {
  // Confirmed by the audio that followed: carried; confirmed by the end of the input: nothing
  // follows to carry it to.
  EXPECT_EQ(run(goForward(), 3.5).earlyPassesEnded, 1);
  // Input ending at 2.3 s confirms the early pass by the end of the input, not by following audio.
  EXPECT_EQ(run(goForward(), 2.3).earlyPassesEnded, 0);
  // Overtaken by speech, then confirmed after the second pause: once.
  EXPECT_EQ(run(goForwardTenMeters(), 5).earlyPassesEnded, 1);
}

// At each rate, the chunk sizes fall one sample below, on and one sample above a 50 ms piece. They
// also include tiny feeds and feeds of a whole second or the whole input: 80000 samples is 5 s at
// 16 kHz.
TEST(Recognition, TheSameAudioGivesTheSameResultsWhateverTheHostsBufferSizes) {
  // Pieces are 50 ms: 800 samples at 16 kHz, 400 at 8 kHz.
  for (double rate : {16000.0, 8000.0}) {
    // The reference uses the default 320-sample chunk at both rates.
    const Session reference = run(goForwardTenMeters(), 5, {.rate = rate});
    ASSERT_FALSE(reference.finals.empty());
    for (std::size_t chunk : {1, 7, 399, 400, 401, 799, 800, 801, 16000, 80000}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << chunk);
      const Session session = run(goForwardTenMeters(), 5, {.rate = rate, .chunk = chunk});
      EXPECT_EQ(session.results, reference.results);
      EXPECT_EQ(session.calls, reference.calls);
    }
  }
}

// Sixty words of 0.5 s each run back to back from 0.5 s to 30.5 s with no pause, so only the
// length cap can cut the utterance.
TEST(Recognition, SpeechWithoutAPauseIsCutWithinTheCapAndNoWordIsLostOrDecodedTwice) {
  DecoderScript script;
  std::string spoken;
  for (int i = 0; i < 60; ++i) {  // 30 s of words without a pause
    std::string word = "w";
    word += std::to_string(i);
    // Word i lies from 0.5 + 0.5i to 1.0 + 0.5i. For example, w59 lies from 30.0 to 30.5.
    script.words.push_back({word, word, 0.5 + i * 0.5, 1.0 + i * 0.5});
    if (!spoken.empty()) spoken += ' ';
    spoken += word;
  }
  // 31.5 s of audio leaves one silent second after the last word.
  const Session session = run(script, 31.5, {.partials = false});
  ASSERT_GE(session.finals.size(), 2u);
  std::string finals;
  double lastEnd = 0;
  for (const SpeechTranscriptionResult& final : session.finals) {
    if (!finals.empty()) finals += ' ';
    finals += final.plainText();
    // Each final starts at or after the end of the one before, so no two finals overlap.
    EXPECT_GE(final.range.start.seconds, lastEnd);
    EXPECT_LE(final.range.duration.seconds, 24.0);
    // A final at least every 24 s of an utterance (the first one began 0.5 s in).
    EXPECT_LE(final.range.end().seconds - lastEnd, 24.5);
    lastEnd = final.range.end().seconds;
  }
  // The joined finals must equal the spoken words in order, so no word is lost or repeated across
  // a cut.
  EXPECT_EQ(finals, spoken);
  // Each pass after the cut begins where the one before it ended: no sample twice, none left out.
  ASSERT_EQ(session.calls.size(), session.finals.size());
  // Each pass must begin exactly one sample past the end of the previous one.
  for (std::size_t i = 1; i < session.calls.size(); ++i) {
    EXPECT_EQ(session.calls[i].firstSample,
              session.calls[i - 1].firstSample + session.calls[i - 1].samples);
  }
}

// "he went to the" from 1 s to 2 s, then "street" after a pause of `pause` seconds.
DecoderScript wentToThe(double pause) {
  // Each word lasts 0.25 s, so "the" ends at 2.0 s. "street" then starts at 2.0 + pause; with a
  // pause of 1.5, it lies from 3.5 to 4.0.
  DecoderScript script;
  double at = 1.0;
  for (const char* word : {"he", "went", "to", "the"}) {
    script.words.push_back({word, word, at, at + 0.25});
    at += 0.25;
  }
  script.words.push_back({"street", "street", at + pause, at + pause + 0.5});
  return script;
}

// Finals carry English sentence casing and punctuation. A final cut where the sentence goes on
// gets no full stop, and the next final continues in lower case.
TEST(Recognition, AFinalEndsItsSentenceUnlessItWasCutWhereTheSentenceGoesOn) {
  struct Row {
    const char* name;
    DecoderScript script;
    double seconds;
    std::vector<std::string> finals;
  };
  // "forward" ends at 2.0 s and "ten" starts at 3.0 s, giving the 1 s pause of the last row.
  DecoderScript twoSentences = goForward();
  twoSentences.words.push_back({"ten", "ten", 3.0, 3.4});
  twoSentences.words.push_back({"meters", "meters", 3.4, 3.9});
  const std::vector<Row> rows = {
      {"a breath after \"the\" (0.6 s) does not end the utterance",
       wentToThe(0.6),
       5,
       {"final 1.00-3.10 He went to the street."}},
      {"a pause of 1.5 s after it does, and the final is left open; the next goes on with it",
       wentToThe(1.5),
       6,
       {"final 1.00-2.00 He went to the", "final 3.50-4.00 street."}},
      {"the input ends after it: the final closes its sentence",
       wentToThe(2),
       2.6,
       {"final 1.00-2.00 He went to the."}},
      {"a pause of 1 s after a word a sentence may end on ends it",
       twoSentences,
       5,
       {"final 1.00-2.00 Go forward.", "final 3.00-3.90 Ten meters."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With partials off, the results hold the finals alone.
    EXPECT_EQ(run(row.script, row.seconds, {.locale = "en-US", .partials = false}).results,
              row.finals);
  }
}

// Sixty 0.5 s "word"s without a pause force exactly one cut by the cap, giving two finals.
TEST(Recognition, AFinalCutByTheCapIsLeftOpenAndTheNextGoesOnWithItsSentence) {
  DecoderScript script;
  for (int i = 0; i < 60; ++i) {  // 30 s of words without a pause
    script.words.push_back({"word", "word", 0.5 + i * 0.5, 1.0 + i * 0.5});
  }
  const Session session = run(script, 31.5, {.locale = "en-US", .partials = false});
  ASSERT_EQ(session.finals.size(), 2u);
  const std::string first = session.finals[0].plainText();
  const std::string second = session.finals[1].plainText();
  // The first final opens its sentence with a capital and ends on the word with no full stop,
  // because the sentence goes on.
  EXPECT_EQ(first.substr(0, 5), "Word ") << first;
  EXPECT_EQ(first.back(), 'd') << first;
  // The second final continues that sentence in lower case and is the one that closes it.
  EXPECT_EQ(second.substr(0, 5), "word ") << second;
  EXPECT_EQ(second.back(), '.') << second;
}

TEST(Recognition, MusicThatRunsIntoTheCapGetsNoFinalEither) {
  // The tone from 0.5 s to 29.5 s covers all 56 "la" words, the last lying from 28.0 to 28.5.
  DecoderScript script{.tones = {{0.5, 29.5}}};
  for (int i = 0; i < 56; ++i) {  // the live pass hears words in it throughout
    script.words.push_back({"la", "LA", 0.5 + i * 0.5, 1.0 + i * 0.5});
  }
  const Session session = run(script, 31, {.partials = false});
  EXPECT_TRUE(session.finals.empty()) << session.results.front();
  EXPECT_GE(session.calls.size(), 2u);  // cut by the cap, and each part decoded
}

// With confidence asked for, each of the two words in the final carries the second pass's 0.9. Any
// other text run carries none.
TEST(Recognition, FinalsCarryTheSecondPassesPosteriorsWhenAskedAndPartialsNone) {
  const Session session = run(goForward(), 3.5, {.confidence = true});
  ASSERT_EQ(session.finals.size(), 1u);
  int words = 0;
  for (const TextRun& text : session.finals[0].text) {
    if (text.text == "GO" || text.text == "FORWARD") {
      ++words;
      EXPECT_EQ(text.confidence, 0.9);
    } else {
      EXPECT_FALSE(text.confidence) << text.text;
    }
  }
  EXPECT_EQ(words, 2);
  // Without the option, none.
  const Session without = run(goForward(), 3.5);
  ASSERT_EQ(without.finals.size(), 1u);
  for (const TextRun& text : without.finals[0].text) EXPECT_FALSE(text.confidence);
}

}  // namespace
}  // namespace quillmor_speech
