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
// kMaxWordListBytes or is not UTF-8 gives an empty WordCase (every word stays as it is); loading
// never throws but for std::bad_alloc.
//
// Memory: the list's text, the capitalised words once more in lower case, and two sorted
// indexes of views into them (about 5 MB for wamerican's list, read in about 40 ms).
//
// Thread safety: a WordCase is read-only once made and may be shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor_speech {

// The list that the Debian package depends on (wamerican: the recognizer's English model is
// American English).
inline constexpr const char* kEnglishWordListPath = "/usr/share/dict/american-english";
// The largest list read; Debian's lists are about 1 MB.
inline constexpr std::size_t kMaxWordListBytes = 16 * 1024 * 1024;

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

  // How many capitalised words the list has.
  std::size_t size() const { return data_ ? data_->capitalised.size() : 0; }

 private:
  struct Data {
    std::string text;
    std::string lowered;  // the capitalised words in lower case, one after the other
    std::vector<std::string_view> lowerCase;                                 // sorted
    std::vector<std::pair<std::string_view, std::string_view>> capitalised;  // sorted by lowered
  };
  std::shared_ptr<const Data> data_;
};

}  // namespace quillmor_speech
