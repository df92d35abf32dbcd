// Where a transcript puts spaces between words, and the reading of characters the text rules
// share.
// Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor_speech {

// What firstCharacter and lastCharacter give for text that does not start or end with a
// well-formed UTF-8 sequence.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The first and the last character of the text; kNotUtf8 for empty or malformed text.
char32_t firstCharacter(std::string_view text);
char32_t lastCharacter(std::string_view text);

// True when the text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// The text with its ASCII capitals in lower case; every other byte as it is.
std::string lowerAscii(std::string_view text);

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
