// Where a transcript puts spaces between words, and the UTF-8 reading the text rules share.
// Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor_speech {

// What decodeUtf8 gives for a byte that does not start a well-formed sequence.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point whose UTF-8 encoding starts at text[at] and its length in bytes; kNotUtf8 and
// length 1 for a malformed or cut sequence. `at` must be inside the text.
char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t* length);

// The first and the last character of the text; kNotUtf8 for empty or malformed text.
char32_t firstCharacter(std::string_view text);
char32_t lastCharacter(std::string_view text);

// True for a character of the scripts written without spaces between words: CJK ideographs
// (with radicals, strokes and compatibility ideographs), kana, hangul, bopomofo, CJK
// punctuation and symbols, and the full-width and half-width forms.
bool isUnspacedScript(char32_t c);

// The text between two adjacent words: nothing when the last character of `before` or the
// first of `after` is of an unspaced script (isUnspacedScript), otherwise one space. So
// "去" "向前" gives "去向前", "go" "forward" "go forward", and at a boundary of the two kinds
// ("用" "GPS") nothing, as Chinese is usually typed. Invalid UTF-8 counts as a spaced script.
std::string wordSeparator(std::string_view before, std::string_view after);

}  // namespace quillmor_speech
