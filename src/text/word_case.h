// The written case of English words that are not written in lower case: names of people and
// places, months, days, nations, languages, and acronyms, read from a spelling word list (one
// word a line, as Debian's wamerican and wbritish packages ship them, proper nouns and acronyms
// with their capitals).
//
// A word the list has only with capitals ("Monday", "NASA", "McDonald") is sure; a word it has
// both ways ("John" and "john", "May" and "may") is ambiguous, and the English rules capitalise
// it only in a name's company (english_text.h).
//
// Bad input: a list that is not a regular file, cannot be read, is empty, is larger than
// kMaxWordListBytes, has more than kMaxWordListWords lines or is not UTF-8 gives an empty
// WordCase (every word stays as it is); loading never throws but for std::bad_alloc.
//
// Memory: the list's bytes and 8 bytes for each distinct word (heldBytes(): 1.8 MB for
// wamerican's list). Loading needs the list's bytes and 8 bytes a line, and for a list with
// duplicates the distinct words' 8 bytes once more: at most about 30 MB for the largest list.
//
// Thread safety: a WordCase is read-only once made and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor_speech {

// The list that the Debian package depends on (wamerican: the recognizer's English model is
// American English).
inline constexpr const char* kEnglishWordListPath = "/usr/share/dict/american-english";
// The largest list read; Debian's lists are about 1 MB and 100,000 words (wamerican-insane's,
// 6 MB and 650,000).
inline constexpr std::size_t kMaxWordListBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxWordListWords = 1024 * 1024;

class WordCase {
 public:
  // No words: every word stays as it is.
  WordCase() = default;

  // The list in the file at `path`; an empty WordCase for a bad list (see above).
  static WordCase load(const std::string& path);
  // The list given as its text, one word a line ("\n" or "\r\n").
  static WordCase fromText(std::string text);

  // The written form of a word (ASCII letters compared without case): the list's capitalised
  // form, and whether the list also has the word in lower case. Nothing when the list has no
  // capitalised form.
  struct Form {
    std::string written;
    bool alsoLowerCase = false;
  };
  std::optional<Form> find(std::string_view word) const;

  // True when the list has the word in lower case.
  bool hasLowerCase(std::string_view word) const;

  // How many distinct capitalised words the list has (a word listed twice, or in two
  // capitalisations, counts once).
  std::size_t size() const { return data_ ? data_->capitalised.size() : 0; }
  // How many distinct lower-case words the list has.
  std::size_t lowerCaseSize() const { return data_ ? data_->lowerCase.size() : 0; }
  // The bytes the list holds: its text and its indexes.
  std::size_t heldBytes() const;

 private:
  // A line of the list: where it is in the text.
  struct Line {
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Data {
    std::string text;
    std::vector<Line> lowerCase;    // sorted, distinct
    std::vector<Line> capitalised;  // sorted by their lower case, the first listed of each
    std::string_view line(Line line) const { return {text.data() + line.offset, line.length}; }
  };
  std::shared_ptr<const Data> data_;
};

}  // namespace quillmor_speech
