#include "text/spacing.h"

#include <array>
#include <utility>

namespace quillmor_speech {

namespace {

// The code point ranges of isUnspacedScript, inclusive.
constexpr std::array<std::pair<char32_t, char32_t>, 17> kUnspacedRanges = {{
    {0x1100, 0x11FF},    // Hangul Jamo
    {0x2E80, 0x2FFF},    // CJK and Kangxi radicals, ideographic description
    {0x3000, 0x303F},    // CJK symbols and punctuation
    {0x3040, 0x30FF},    // Hiragana, Katakana
    {0x3100, 0x312F},    // Bopomofo
    {0x3130, 0x318F},    // Hangul compatibility Jamo
    {0x3190, 0x31FF},    // Kanbun, Bopomofo extended, CJK strokes, Katakana extensions
    {0x3200, 0x33FF},    // enclosed CJK letters, CJK compatibility
    {0x3400, 0x4DBF},    // CJK ideographs extension A
    {0x4E00, 0x9FFF},    // CJK ideographs
    {0xA960, 0xA97F},    // Hangul Jamo extended A
    {0xAC00, 0xD7FF},    // Hangul syllables, Jamo extended B
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE30, 0xFE4F},    // CJK compatibility forms
    {0xFF00, 0xFFEF},    // half-width and full-width forms
    {0x1B000, 0x1B16F},  // kana supplement and extensions
    {0x20000, 0x3FFFF},  // CJK ideographs extensions B and later
}};

}  // namespace

char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t* length) {
  *length = 1;
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t size = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
  if (size == 0 || at + size > text.size()) return kNotUtf8;
  if (size == 1) return lead;
  char32_t c = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return kNotUtf8;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[size] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return kNotUtf8;
  *length = size;
  return c;
}

char32_t firstCharacter(std::string_view text) {
  std::size_t length = 0;
  return text.empty() ? kNotUtf8 : decodeUtf8(text, 0, &length);
}

char32_t lastCharacter(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      std::size_t length = 0;
      const char32_t c = decodeUtf8(text, at, &length);
      return at + length == text.size() ? c : kNotUtf8;
    }
  }
  return kNotUtf8;
}

bool isUnspacedScript(char32_t c) {
  for (const auto& [first, last] : kUnspacedRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

std::string wordSeparator(std::string_view before, std::string_view after) {
  if (isUnspacedScript(lastCharacter(before)) || isUnspacedScript(firstCharacter(after))) {
    return "";
  }
  return " ";
}

}  // namespace quillmor_speech
