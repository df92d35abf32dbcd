/*
 * Turns recognised words into written runs. writeTranscript copies each SpokenWord into a
 * WrittenWord with its character weight and applies the locale's rules: English or Chinese, while
 * other languages keep their words as spoken. It then emits each word as a run with its
 * confidence, followed by one confidence-less run holding its punctuation and the separator to the
 * next word. TranscriptWriter's constructor starts loading the locale's aids on an async thread,
 * and write takes them from the shared future.
 */
#include "text/transcript.h"

#include <chrono>
#include <system_error>

#include "platform/base/known_locales.h"
#include "text/chinese_text.h"
#include "text/english_text.h"
#include "text/spacing.h"
#include "text/written_word.h"

namespace quillmor_speech {

namespace {

// The characters (code points) of UTF-8 text: a spoken word's weight.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "中文" is six bytes but
  // counts 2, and "go" counts 2.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Appends punctuation or a separator, as one run with the punctuation before it.
void addMarks(std::vector<WrittenRun>& runs, bool& lastIsMarks, std::string text) {
  if (text.empty()) return;
  // A word's punctuation and the separator after it merge into one run: "," then " " become ", ".
  if (lastIsMarks) {
    runs.back().text += text;
  } else {
    runs.push_back(WrittenRun{std::move(text), std::nullopt});
  }
  lastIsMarks = true;
}

}  // namespace

bool isSimplifiedChineseLocale(const std::string& locale) {
  if (textRulesOf(locale) != TextRules::chinese) return false;
  const std::string lower = lowerAscii(locale);
  // A two-letter locale is plain "zh". Otherwise the region begins after the separator at index 3,
  // so "zh-hans-tw" gives "hans-tw", which matches "hans" as a prefix.
  if (lower.size() == 2) return true;
  const std::string region = lower.substr(3);
  return region == "cn" || region == "sg" || region.rfind("hans", 0) == 0;
}

bool sentenceMayEndAfter(const std::string& word, const std::string& locale) {
  switch (textRulesOf(locale)) {
    case TextRules::english:
      return englishSentenceMayEndAfter(lowerAscii(word));
    case TextRules::chinese:
      return chineseSentenceMayEndAfter(word);
    case TextRules::joined:
      break;
  }
  return true;
}

std::vector<WrittenRun> writeTranscript(const std::vector<SpokenWord>& spoken,
                                        const std::string& locale, bool isFinal,
                                        const WritingAids& aids, SentenceEdges edges) {
  std::vector<WrittenWord> words;
  words.reserve(spoken.size());
  for (const SpokenWord& word : spoken) {
    words.push_back(WrittenWord{word.text, word.start, word.end, word.confidence,
                                characterCount(word.text), "", false});
  }
  // A partial never closes its sentence, and a final closes it only where edges says it may end.
  const bool closes = isFinal && edges.ends;
  switch (textRulesOf(locale)) {
    case TextRules::english: {
      // An empty list lets writeEnglish run without a word list; roleAlone then marks no word
      // unlisted.
      static const WordCase kNoNames;
      writeEnglish(words, closes, aids.names != nullptr ? *aids.names : kNoNames, edges.begins);
      break;
    }
    case TextRules::chinese:
      writeChinese(words, closes, isSimplifiedChineseLocale(locale) ? aids.simplifier : nullptr,
                   aids.isWord);
      break;
    case TextRules::joined:
      break;
  }
  std::vector<WrittenRun> runs;
  bool lastIsMarks = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    runs.push_back(WrittenRun{words[i].text, words[i].confidence});
    // Cleared so the marks after this word start a new run instead of joining the previous word's
    // marks.
    lastIsMarks = false;
    addMarks(runs, lastIsMarks, words[i].after);
    if (i + 1 < words.size()) {
      // The separator reads the word with its punctuation: "好" + "，" before "GPS" gives nothing,
      // because "，" is a full-width form.
      addMarks(runs, lastIsMarks, wordSeparator(words[i].text + words[i].after, words[i + 1].text));
    }
  }
  return runs;
}

TranscriptWriter::TranscriptWriter(std::string locale, std::string wordListPath)
    : locale_(std::move(locale)) {
  // If no thread can be started, aids_ stays invalid and write always goes without aids.
  try {
    aids_ =
        std::async(std::launch::async, &TranscriptWriter::load, locale_, std::move(wordListPath))
            .share();
  } catch (const std::system_error&) {
    // No thread to load on: the rules do without their aids.
  }
}

std::shared_ptr<const TranscriptWriter::Aids> TranscriptWriter::load(const std::string& locale,
                                                                     const std::string& path) {
  auto aids = std::make_shared<Aids>();
  switch (textRulesOf(locale)) {
    case TextRules::english:
      aids->names = WordCase::load(path);
      break;
    case TextRules::chinese:
      if (isSimplifiedChineseLocale(locale)) aids->simplifier = ChineseSimplifier::make();
      break;
    case TextRules::joined:
      break;
  }
  return aids;
}

std::vector<WrittenRun> TranscriptWriter::write(
    const std::vector<SpokenWord>& words, bool isFinal,
    const std::function<bool(const std::string&)>* isWord, SentenceEdges edges) const {
  WritingAids aids;
  aids.isWord = isWord;
  std::shared_ptr<const Aids> loaded;
  // A partial takes the aids only when they are already ready. A final blocks in get() until
  // loading ends.
  if (aids_.valid() &&
      (isFinal || aids_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
    // Holding the shared_ptr keeps Aids alive while aids points into it during writeTranscript.
    loaded = aids_.get();
    aids.names = &loaded->names;
    if (loaded->simplifier) aids.simplifier = &*loaded->simplifier;
  }
  return writeTranscript(words, locale_, isFinal, aids, edges);
}

}  // namespace quillmor_speech
