// The endpointer's rules, piece by piece, without a model: each row is what a live pass heard in
// a sequence of 50 ms pieces and the action expected after each, carried through
// UtteranceAudio as the recognizer carries it.
#include "streaming/endpointer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "streaming/utterance_audio.h"

namespace quillmor_speech {
namespace {

constexpr double kRate = 16000;

// A script of pieces, each a letter, a run of one written as a count before it ("3S" is "SSS"):
//   .  no speech, digital silence          n  no speech, but as loud as speech
//   S  speech at -20 dB                    s  speech 30 dB below that (a quiet piece)
//   P  speech at -20 dB after which the hypothesis ends in a pause
// Actions, one per piece:
//   -  none   p  partial   E  passEarly   C  confirmEarly   U  endUtterance   X  capUtterance
// "|" ends the input (finish); the action after it is finish's.
std::string expand(const std::string& script) {
  std::string out;
  std::size_t count = 0;
  for (char c : script) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      count = count * 10 + static_cast<std::size_t>(c - '0');
      continue;
    }
    if (c == ' ') continue;
    out.append(count == 0 ? 1 : count, c);
    count = 0;
  }
  return out;
}

char letter(Action action) {
  switch (action) {
    case Action::none:
      return '-';
    case Action::partial:
      return 'p';
    case Action::passEarly:
      return 'E';
    case Action::confirmEarly:
      return 'C';
    case Action::endUtterance:
      return 'U';
    case Action::capUtterance:
      return 'X';
  }
  return '?';
}

struct Options {
  bool partials = true;
  bool earlyPasses = true;
  Shedding shedding = Shedding::none;
  bool partialsChange = true;  // false: every partial's text is the one shown before
  bool holdOpen = false;       // every early pass's words end where no sentence ends
};

// The actions the endpointer returns for the script, as a recognizer would carry them out.
std::string actions(const std::string& script, Options options = {}) {
  Endpointer endpointer(kRate, options.partials, options.earlyPasses);
  endpointer.shed(options.shedding);
  const std::size_t piece = endpointer.spans().piece;
  UtteranceAudio audio(endpointer.spans().lead);
  const std::vector<std::int16_t> samples(piece, 100);
  std::size_t fed = 0;
  std::string out;
  for (char c : expand(script)) {
    if (c == '|') {
      out += '|';
      out += letter(endpointer.finish());
      continue;
    }
    const bool speech = c == 'S' || c == 's' || c == 'P';
    audio.append(samples);
    fed += piece;
    const bool in = endpointer.inUtterance();
    audio.heard(speech && !in, in, fed);
    const bool looked = endpointer.wantsHypothesis(speech, fed);
    const Action action = endpointer.next({.speech = speech,
                                           .levelDb = c == 's'   ? -50.0
                                                      : c == '.' ? -90.0
                                                                 : -20.0,
                                           .fed = fed,
                                           .utterance = audio.utterance().size(),
                                           .endsInPause = looked && c == 'P'});
    if (action == Action::partial && options.partialsChange) endpointer.partialShown(fed);
    if (action == Action::passEarly && options.partials && options.partialsChange)
      endpointer.partialShown(fed);  // the early words are shown at once
    if (action == Action::passEarly && options.holdOpen) endpointer.holdOpen();
    if (action == Action::endUtterance || action == Action::capUtterance ||
        action == Action::confirmEarly)
      audio.end(action == Action::capUtterance, fed);
    out += letter(action);
  }
  return out;
}

struct Row {
  const char* what;
  std::string script;
  std::string expected;
  Options options = {};
};

void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(actions(row.script, row.options), expand(row.expected)) << row.what;
  }
}

TEST(Endpointer, AnUtteranceEndsAtTheFirstPieceWithoutSpeechAndShowsPartialsEvery200Ms) {
  expectRows({
      {"silence is no utterance", "20.|", "20-|-"},
      {"no speech, however loud, is no utterance", "10n|", "10-|-"},
      {"speech, then none", "9S 3.", "p3-p3-p U2-"},
      {"each utterance begins with a partial", "2S . 2S .", "p-U p-U"},
      {"the input ends in speech", "2S|", "p-|U"},
      {"without partials", "9S .|", "9- U|-", {.partials = false}},
      {"a partial not shown (the same text) is tried at the next piece",
       "3S .",
       "3p U",
       {.partialsChange = false}},
      {"behind a live host: no partials", "9S .", "9- U", {.shedding = Shedding::optionalWork}},
  });
}

TEST(Endpointer, TheSecondPassRunsEarlyAtAPauseAndIsConfirmedBySilence) {
  // 10 pieces of lead, then speech: the utterance's audio reaches 1.5 s (30 pieces) after 20
  // pieces of speech. A pause is three quiet pieces in a row; it is confirmed by 0.5 s (10
  // pieces) without speech.
  const std::string speech20 = "20S";
  const std::string partials20 = "p3-p3-p3-p3-p3-";
  expectRows({
      // The third quiet piece makes the pause; the first of them still gets its partial.
      {"confirmed by silence", "10." + speech20 + "3s 10.", "10-" + partials20 + "p-E 9-C"},
      {"a short utterance gets no early pass", "10. 10S 3s 2.", "10- p3-p3-p- 2-p U-"},
      {"the lead counts: without it the utterance is too short", speech20 + "3s 2.",
       partials20 + "p2- U-"},
      {"a loud piece without speech in the pause: the final from all of the audio",
       "10." + speech20 + "3s 3. n 6.", "10-" + partials20 + "p-E 9-U"},
      {"speech again before the pause is confirmed: the utterance goes on",
       "10." + speech20 + "3s 4. 2S 2.", "10-" + partials20 + "p-E 4- p- U-"},
      {"the input ends while confirming: the early words", "10." + speech20 + "3s 2.|",
       "10-" + partials20 + "p-E 2-|C"},
      {"the input ends while confirming, after a sound: all of the audio",
       "10." + speech20 + "3s n|", "10-" + partials20 + "p-E -|U"},
      {"behind a live host: no early pass",
       "10." + speech20 + "3s 2.",
       "10- 23- U-",
       {.shedding = Shedding::optionalWork}},
      {"far behind: none either",
       "10." + speech20 + "3s 2.",
       "10- 23- U-",
       {.shedding = Shedding::secondPass}},
      {"a recognizer that wants none: partials, then the end of speech",
       "10." + speech20 + "3s 2.",
       "10-" + partials20 + "p-- U-",
       {.earlyPasses = false}},
  });
}

TEST(Endpointer, EarlyWordsNoSentenceEndsOnHoldThePauseOpenFor1Point05S) {
  // As above, but the early pass's words end on "the" or "and": 21 pieces without speech
  // confirm the pause, so that a reader's breath inside a sentence does not end the utterance.
  const std::string speech20 = "20S";
  const std::string partials20 = "p3-p3-p3-p3-p3-";
  const Options held = {.holdOpen = true};
  expectRows({
      {"confirmed by 1.05 s of silence", "10." + speech20 + "3s 21.",
       "10-" + partials20 + "p-E 20-C", held},
      {"a pause of 0.75 s, then speech: the utterance goes on", "10." + speech20 + "3s 12. 2S 2.",
       "10-" + partials20 + "p-E 12- p- U-", held},
      {"the same pause without the hold ends the utterance", "10." + speech20 + "3s 12. 2S 2.",
       "10-" + partials20 + "p-E 9-C 2- p- U-"},
      {"the input ends while held: the early words", "10." + speech20 + "3s 10.|",
       "10-" + partials20 + "p-E 10-|C", held},
  });
}

TEST(Endpointer, EarlyPassesThatSpeechOvertookStopAtOneAndAHalfTimesTheUtterance) {
  // Each overtaken early pass decoded the whole utterance so far; one more runs only while they
  // add up to at most 1.5 times the utterance's audio.
  const std::string pause = "3s 2. S";
  std::string script = "10. 20S";
  for (int i = 0; i < 3; ++i) script += pause;
  script += "4.";
  // The utterance's audio at the pauses: 33, 39 and 45 pieces. Spent before them: 0, 33 and 72
  // pieces; 72 is over 1.5 times 45, so the third pause gets no early pass, and the utterance
  // ends at the live pass's end of speech. Each S after an early pass comes 3 pieces after the
  // partial the pass showed: too soon for another.
  EXPECT_EQ(actions(script), expand("10- p3-p3-p3-p3-p3- p-E 3- p-E 3- p2- U- p U3-"));
}

TEST(Endpointer, TheLengthCapEndsSpeechThatNeverPauses) {
  // From 16 s (piece 320 of the utterance) at a pause in the hypothesis; from 20 s at the first
  // piece as quiet as the quietest of 16-20 s; at 24 s (piece 480) whatever comes.
  // Speech at one level throughout (a quiet piece at 17.5 s leaves the quietest of 16-20 s
  // below it): a partial every 4 pieces.
  std::string partials;
  for (int i = 0; i < 121; ++i) partials += "p---";
  expectRows({
      {"at the cap, whatever comes", "349S s 130S S", partials.substr(0, 479) + "X p"},
      {"from 20 s, the first piece as quiet as the quietest of 16-20 s", "401S S",
       partials.substr(0, 400) + "X p"},
      {"a pause before 16 s is not the cap's business", "100S P 248S s 130S S",
       partials.substr(0, 479) + "X p"},
      {"a pause from 16 s", "330S P 2S", partials.substr(0, 330) + "X p-"},
      {"without partials, the pause is still looked for", "330S P", "330- X", {.partials = false}},
  });
}

TEST(Endpointer, TheHypothesisIsReadOnlyForAPartialOrThePauseTestNearTheCap) {
  Endpointer endpointer(kRate, false, true);
  std::size_t fed = 0;
  auto feed = [&](bool speech) {
    fed += 800;
    const bool wants = endpointer.wantsHypothesis(speech, fed);
    endpointer.next({.speech = speech, .levelDb = -20, .fed = fed, .utterance = fed});
    return wants;
  };
  EXPECT_FALSE(feed(false));
  for (int piece = 1; piece < 320; ++piece) ASSERT_FALSE(feed(true)) << piece;
  EXPECT_TRUE(feed(true));  // the 320th piece of the utterance: from 16 s on
  EXPECT_FALSE(feed(false));

  Endpointer withPartials(kRate, true, true);
  EXPECT_TRUE(withPartials.wantsHypothesis(true, 800));
  EXPECT_FALSE(withPartials.wantsHypothesis(false, 800));
}

TEST(UtteranceAudio, HoldsTheLeadThenTheUtteranceAndNeverAudioBeforeACut) {
  const std::size_t piece = 4;
  UtteranceAudio audio(8);  // a lead of two pieces
  std::int16_t next = 0;
  std::size_t fed = 0;
  auto feed = [&](bool starts, bool in) {
    std::vector<std::int16_t> samples(piece);
    for (std::int16_t& s : samples) s = next++;
    audio.append(samples);
    fed += piece;
    audio.heard(starts, in, fed);
  };
  for (int i = 0; i < 5; ++i) feed(false, false);
  EXPECT_TRUE(audio.utterance().empty());
  feed(true, false);  // samples 20-23, with the lead 12-19
  feed(false, true);
  EXPECT_EQ(audio.start(), 12u);
  ASSERT_EQ(audio.utterance().size(), 16u);
  EXPECT_EQ(audio.utterance().front(), 12);
  EXPECT_EQ(audio.utterance().back(), 27);

  // The early pass's padding: the last pause repeated to the length asked, then taken off.
  audio.pad(3, 7);
  const std::vector<std::int16_t> padded(audio.utterance().begin(), audio.utterance().end());
  EXPECT_EQ(std::vector<std::int16_t>(padded.end() - 7, padded.end()),
            (std::vector<std::int16_t>{25, 26, 27, 25, 26, 27, 25}));
  audio.unpad();
  EXPECT_EQ(audio.utterance().size(), 16u);

  // Capped after sample 27: the next utterance's lead begins there.
  audio.end(true, fed);
  EXPECT_TRUE(audio.utterance().empty());
  feed(true, false);
  EXPECT_EQ(audio.start(), 28u);
  EXPECT_EQ(audio.utterance().size(), 4u);

  // Ended without a cut: the next one gets its whole lead, which holds the last one's end.
  audio.end(false, fed);
  feed(false, false);
  feed(true, false);
  EXPECT_EQ(audio.start(), 28u);
  EXPECT_EQ(audio.utterance().size(), 12u);
}

// Every span of the recognition is a time: the same at 8 kHz as at 16 kHz, in half the samples.
TEST(RecognitionSpans, AreTimesAtEveryRate) {
  struct Case {
    double rate;
    RecognitionSpans spans;
  };
  const std::vector<Case> cases = {
      {16000,
       {.piece = 800,
        .volatileInterval = 3200,
        .lead = 8000,
        .confirm = 8000,
        .hold = 16800,
        .trail = 5600,
        .earlyMin = 24000}},
      {8000,
       {.piece = 400,
        .volatileInterval = 1600,
        .lead = 4000,
        .confirm = 4000,
        .hold = 8400,
        .trail = 2800,
        .earlyMin = 12000}},
      {11025,
       {.piece = 551,
        .volatileInterval = 2205,
        .lead = 5513,
        .confirm = 5513,
        .hold = 11576,
        .trail = 3859,
        .earlyMin = 16538}},
      {48000,
       {.piece = 2400,
        .volatileInterval = 9600,
        .lead = 24000,
        .confirm = 24000,
        .hold = 50400,
        .trail = 16800,
        .earlyMin = 72000}},
  };
  for (const Case& c : cases) {
    const RecognitionSpans spans = RecognitionSpans::at(c.rate);
    EXPECT_EQ(spans.piece, c.spans.piece) << c.rate;
    EXPECT_EQ(spans.volatileInterval, c.spans.volatileInterval) << c.rate;
    EXPECT_EQ(spans.lead, c.spans.lead) << c.rate;
    EXPECT_EQ(spans.confirm, c.spans.confirm) << c.rate;
    EXPECT_EQ(spans.hold, c.spans.hold) << c.rate;
    EXPECT_EQ(spans.trail, c.spans.trail) << c.rate;
    EXPECT_EQ(spans.earlyMin, c.spans.earlyMin) << c.rate;
  }
}

}  // namespace
}  // namespace quillmor_speech
