#include "text/spacing.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

char32_t firstCharacter(std::string_view text) {
  if (text.empty()) return kNotUtf8;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = std::min<std::size_t>(text.size(), U8_MAX_LENGTH);
  std::size_t at = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, at, length, c);
  return c < 0 ? kNotUtf8 : static_cast<char32_t>(c);
}

char32_t lastCharacter(std::string_view text) {
  if (text.empty()) return kNotUtf8;
  // The last character is in the last U8_MAX_LENGTH bytes.
  const std::string_view tail =
      text.substr(text.size() - std::min<std::size_t>(text.size(), U8_MAX_LENGTH));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(tail.data());
  auto at = static_cast<std::int32_t>(tail.size());
  UChar32 c = 0;
  U8_PREV(bytes, 0, at, c);
  return c < 0 ? kNotUtf8 : static_cast<char32_t>(c);
}

bool isUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, text.size(), c);
    if (c < 0) return false;
  }
  return true;
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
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
