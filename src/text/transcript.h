// How recognised words become the text of a transcription, each language written as it is
// written, by the rules its row of the locale table names (platform/base/known_locales.h): English
// with capitals, names, digits and punctuation (english_text.h), Chinese with its punctuation,
// digits and simplified characters (chinese_text.h), every other language with its words joined as
// its script joins them (spacing.h).
//
// The rules are pure functions of the words with their times, the locale, and two aids from
// outside: the English word list (word_case.h) and ICU's Traditional-Simplified transliterator
// (chinese_simplifier.h). TranscriptWriter loads the aid its locale needs on a thread of its own,
// so that making one costs nothing at the start of a session.
//
// Confidence: a written word carries the confidence of the spoken word it stands for; a number
// written for several words ("twenty five" → "25") the mean of theirs weighted by their
// characters. Punctuation and joining spaces carry none, so a character-weighted mean over the
// runs is still the words' mean.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/chinese_simplifier.h"
#include "text/word_case.h"

namespace quillmor_speech {

// One recognised word: its spoken form, its time in seconds and its confidence in [0, 1].
struct SpokenWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
};

// One piece of a transcription's text and its confidence.
struct WrittenRun {
  std::string text;
  std::optional<double> confidence;
};

// What the rules may read besides the words; a missing aid leaves its rule out.
struct WritingAids {
  const WordCase* names = nullptr;                // English names and acronyms
  const ChineseSimplifier* simplifier = nullptr;  // zh-CN: simplified characters
  // The words the recognizer's dictionary has; when given, a word is simplified only into one of
  // them, since the transliteration also maps characters that simplified text keeps (显著 is
  // simplified already; 显着 is no word).
  const std::function<bool(const std::string&)>* isWord = nullptr;
};

// Where a result's words stand in the speaker's sentence: whether they begin one (no final before
// them was cut where its sentence went on), and whether the sentence may end where a final's
// words end (its utterance was not cut mid-sentence: by the length cap, or at a pause after a
// word no sentence ends on). A partial is never closed.
struct SentenceEdges {
  bool begins = true;
  bool ends = true;
};

// Whether a sentence may end after the word (its spoken form, any case) in the locale's
// language: not after "the", "of" or "and" in English, nor 和 or 把 in Chinese. Languages
// without rules of their own end anywhere.
bool sentenceMayEndAfter(const std::string& word, const std::string& locale);

// Chinese written in simplified characters: zh-CN, zh-SG, zh-Hans and plain zh (in any case,
// "_" as "-"). Which rules a locale takes is its row's in platform/base/known_locales.h.
bool isSimplifiedChineseLocale(const std::string& locale);

// The runs of a transcription of the words, in order: each written word with its confidence,
// the punctuation after it and the separator before the next word as one run with none. A final
// (`isFinal`) closes its sentence where `edges` says it may end; a partial does not. Words that
// begin no sentence take no capital of a sentence's start.
std::vector<WrittenRun> writeTranscript(const std::vector<SpokenWord>& words,
                                        const std::string& locale, bool isFinal,
                                        const WritingAids& aids, SentenceEdges edges = {});

// writeTranscript with the aids of one locale, loaded on a thread of its own from the moment the
// writer is made: the word list (English) or the transliterator (simplified Chinese). A partial
// written before they are ready does without them; a final waits for them.
//
// Failures: a word list that cannot be used and a transliterator ICU does not have leave their
// rules out; never throws but for std::bad_alloc.
// Thread safety: one thread at a time. The destructor waits for the loading thread.
class TranscriptWriter {
 public:
  explicit TranscriptWriter(std::string locale, std::string wordListPath = kEnglishWordListPath);

  // isWord: the recognizer's dictionary (WritingAids::isWord), or null.
  std::vector<WrittenRun> write(const std::vector<SpokenWord>& words, bool isFinal,
                                const std::function<bool(const std::string&)>* isWord = nullptr,
                                SentenceEdges edges = {}) const;

  // sentenceMayEndAfter in the writer's locale.
  bool sentenceMayEndAfter(const std::string& word) const {
    return quillmor_speech::sentenceMayEndAfter(word, locale_);
  }

 private:
  struct Aids {
    WordCase names;
    std::optional<ChineseSimplifier> simplifier;
  };
  static std::shared_ptr<const Aids> load(const std::string& locale, const std::string& path);

  std::string locale_;
  std::shared_future<std::shared_ptr<const Aids>> aids_;
};

}  // namespace quillmor_speech
