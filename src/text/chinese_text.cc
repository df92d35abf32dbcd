#include "text/chinese_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/spacing.h"

namespace quillmor_speech {

namespace {

// One character of the words' text: its bytes in its word, and what is written for it.
struct Character {
  char32_t c;
  std::size_t word;
  std::string written;
  bool joinsNext = false;  // a number written across it and the next character
};

constexpr std::u32string_view kDigits = U"零一二三四五六七八九";
// The longest cardinal read, in characters: the longest below kMaxCardinal ("九千九百九十九万
// 九千九百九十九亿九千九百九十九万九千九百九十九") has 31.
constexpr std::size_t kMaxNumberCharacters = 32;
// The largest cardinal written as digits, 一亿亿: one larger stays in characters as spoken.
constexpr long long kMaxCardinal = 10'000'000'000'000'000;
// Sentence-final particles, which a comma never comes before.
constexpr std::array<std::string_view, 7> kNoCommaBefore = {"吗", "呢", "吧", "啊",
                                                            "呀", "了", "的"};
// Words after which a clause does not end.
constexpr std::array<std::string_view, 14> kNoCommaAfter = {
    "的", "地", "得", "在", "和", "与", "跟", "是", "把", "被", "对", "从", "向", "给"};
// Of those, the words no sentence ends on: a sentence may end on 的, 在 or 对 ("是我的", "他不在").
constexpr std::array<std::string_view, 7> kNoSentenceEndAfter = {"和", "与", "跟", "把",
                                                                 "被", "从", "向"};

std::optional<int> digitOf(char32_t c) {
  if (c == U'〇') return 0;
  const std::size_t at = kDigits.find(c);
  if (at == std::u32string_view::npos) return std::nullopt;
  return static_cast<int>(at);
}

// A character that may be part of a cardinal.
bool isNumeral(char32_t c) {
  return digitOf(c) || c == U'两' || c == U'十' || c == U'百' || c == U'千' || c == U'万' ||
         c == U'亿';
}

// `*scaledValue` = value * unit, false when it would pass kMaxCardinal (value is not negative).
bool scaled(long long value, long long unit, long long* scaledValue) {
  if (value > kMaxCardinal / unit) return false;
  *scaledValue = value * unit;
  return true;
}

// A number read at a place in the text: its written form, or nothing where its characters stay
// as spoken (a number too large to write), and where it ends.
struct Number {
  std::optional<std::string> written;
  std::size_t end;
};

class NumberReader {
 public:
  explicit NumberReader(const std::vector<Character>& text) : text_(text) {}

  bool is(std::size_t i, char32_t c) const { return i < text_.size() && text_[i].c == c; }

  // A cardinal from i: "十五", "二十", "一百零五", "两千", "三万五千", "一亿五千万"; its value
  // and end. A cardinal past kMaxCardinal or kMaxNumberCharacters has no value: its characters,
  // to the end of their run of numerals, stay as spoken.
  struct Cardinal {
    std::optional<long long> value;
    std::size_t end;
  };
  std::optional<Cardinal> cardinal(std::size_t i) const {
    long long aboveWan = 0;  // the part in 亿 and above
    long long wan = 0;       // the part in 万 below the last 亿
    long long section = 0;   // the part below 万
    long long number = 0;    // the last digit
    bool any = false;
    bool lastWasDigit = false;
    bool tooLarge = false;
    std::size_t j = i;
    for (; j < text_.size(); ++j) {
      const char32_t c = text_[j].c;
      std::optional<int> digit = c == U'两' ? std::optional<int>(2) : digitOf(c);
      if (digit) {
        if (lastWasDigit && *digit != 0 && number != 0) break;  // "二零零八" is no cardinal
        number = *digit;
        lastWasDigit = true;
      } else if (c == U'十' || c == U'百' || c == U'千') {
        const long long unit = c == U'十' ? 10 : c == U'百' ? 100 : 1000;
        if (number == 0 && !(c == U'十' && (!any || lastWasDigit))) break;
        section += (number == 0 ? 1 : number) * unit;
        number = 0;
        lastWasDigit = false;
      } else if (c == U'万') {
        if (!any) break;
        tooLarge = tooLarge || !scaled(wan + section + number, 10'000, &wan);
        section = 0;
        number = 0;
        lastWasDigit = false;
      } else if (c == U'亿') {
        if (!any) break;
        tooLarge = tooLarge || !scaled(aboveWan + wan + section + number, 100'000'000, &aboveWan);
        wan = 0;
        section = 0;
        number = 0;
        lastWasDigit = false;
      } else {
        break;
      }
      any = true;
      if (tooLarge || j - i + 1 == kMaxNumberCharacters) {
        tooLarge = true;
        break;
      }
    }
    if (!any) return std::nullopt;
    // Each part is at most kMaxCardinal, and a section below 万 far less: no sum overflows.
    const long long value = aboveWan + wan + section + number;
    if (tooLarge || value > kMaxCardinal) {
      while (j < text_.size() && isNumeral(text_[j].c)) ++j;
      return Cardinal{std::nullopt, j};
    }
    return Cardinal{value, j};
  }

  // A run of digit characters from i: "零八", "五"; its digits and end.
  std::pair<std::string, std::size_t> digits(std::size_t i) const {
    std::string written;
    for (; i < text_.size(); ++i) {
      const std::optional<int> digit = digitOf(text_[i].c);
      if (!digit) break;
      written += static_cast<char>('0' + *digit);
    }
    return {written, i};
  }

  // "三点五" → "3.5"; not a clock time ("三点十分", "三点一刻").
  std::optional<Number> decimal(std::size_t i) const {
    auto whole = cardinal(i);
    if (!whole || !is(whole->end, U'点')) return std::nullopt;
    auto [fraction, end] = digits(whole->end + 1);
    if (fraction.empty() || is(end, U'分') || is(end, U'刻')) return std::nullopt;
    if (!whole->value) return Number{std::nullopt, end};
    return Number{std::to_string(*whole->value) + "." + fraction, end};
  }

  // The number at i, and its end.
  std::optional<Number> numberAt(std::size_t i) const {
    if (is(i, U'百') && is(i + 1, U'分') && is(i + 2, U'之')) {
      std::optional<Number> value = decimal(i + 3);
      if (!value) {
        if (auto whole = cardinal(i + 3)) {
          value = Number{whole->value ? std::optional(std::to_string(*whole->value)) : std::nullopt,
                         whole->end};
        }
      }
      if (value && value->written) *value->written += "%";
      return value;
    }
    if (auto [year, end] = digits(i); year.size() >= 2 && year.size() <= 4 && is(end, U'年')) {
      return Number{year + "年", end + 1};
    }
    if (std::optional<Number> value = decimal(i)) return value;
    // A cardinal too large to write stays whole: no number is read from its tail.
    if (auto whole = cardinal(i); whole && !whole->value) return Number{std::nullopt, whole->end};
    return std::nullopt;
  }

 private:
  const std::vector<Character>& text_;
};

// The characters of the words, numbers written as digits.
std::vector<Character> writtenCharacters(const std::vector<std::string>& words) {
  std::vector<Character> text;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
    for (std::size_t at = 0; at < word.size();) {
      const std::size_t first = at;
      UChar32 c = 0;
      U8_NEXT(bytes, at, word.size(), c);
      text.push_back(Character{c < 0 ? kNotUtf8 : static_cast<char32_t>(c), w,
                               std::string(word.substr(first, at - first))});
    }
  }
  const NumberReader reader(text);
  for (std::size_t i = 0; i < text.size();) {
    auto number = reader.numberAt(i);
    if (!number) {
      ++i;
      continue;
    }
    if (number->written) {
      text[i].written = *number->written;
      for (std::size_t j = i + 1; j < number->end; ++j) text[j].written.clear();
      for (std::size_t j = i; j + 1 < number->end; ++j) text[j].joinsNext = true;
    }
    i = number->end;
  }
  return text;
}

}  // namespace

std::string chineseNumbers(const std::string& text) {
  std::string written;
  for (const Character& character : writtenCharacters({text})) written += character.written;
  return written;
}

bool chineseSentenceMayEndAfter(const std::string& word) {
  return std::find(kNoSentenceEndAfter.begin(), kNoSentenceEndAfter.end(), word) ==
         kNoSentenceEndAfter.end();
}

void writeChinese(std::vector<WrittenWord>& words, bool closes, const ChineseSimplifier* simplifier,
                  const std::function<bool(const std::string&)>* isWord) {
  std::vector<std::string> texts;
  for (WrittenWord& word : words) {
    if (simplifier != nullptr) {
      std::string simplified = simplifier->simplify(word.text);
      if (simplified != word.text && isWord != nullptr && !(*isWord)(simplified)) {
        simplified = simplifier->simplifyEach(word.text);
      }
      word.text = std::move(simplified);
    }
    texts.push_back(word.text);
  }
  // Words that a number joins become one.
  const std::vector<Character> text = writtenCharacters(texts);
  std::vector<std::string> written(words.size());
  // A word is joined to the next when a number goes on across its last character.
  std::vector<bool> joinsNext(words.size(), false);
  for (std::size_t i = 0; i < text.size(); ++i) {
    written[text[i].word] += text[i].written;
    const bool lastOfWord = i + 1 == text.size() || text[i + 1].word != text[i].word;
    if (lastOfWord && i + 1 < text.size()) joinsNext[text[i].word] = text[i].joinsNext;
  }
  std::vector<WrittenWord> joined;
  for (std::size_t first = 0; first < words.size();) {
    std::size_t last = first;
    while (last + 1 < words.size() && joinsNext[last]) ++last;
    std::string merged;
    for (std::size_t i = first; i <= last; ++i) merged += written[i];
    if (first == last) {
      joined.push_back(words[first]);
      joined.back().text = std::move(merged);
    } else {
      joined.push_back(mergedWords(words, first, last - first + 1, std::move(merged)));
    }
    first = last + 1;
  }
  words = std::move(joined);
  words.erase(std::remove_if(words.begin(), words.end(),
                             [](const WrittenWord& word) { return word.text.empty(); }),
              words.end());

  for (std::size_t i = 1; i < words.size(); ++i) {
    WrittenWord& before = words[i - 1];
    const char32_t last = lastCharacter(before.text);
    const bool punctuation =
        (last >= 0x3000 && last <= 0x303F) || (last >= 0xFF00 && last <= 0xFF0F);
    const bool particle = std::find(kNoCommaBefore.begin(), kNoCommaBefore.end(), words[i].text) !=
                          kNoCommaBefore.end();
    if (pauseBefore(words, i) < kClausePauseSeconds || punctuation || particle ||
        std::find(kNoCommaAfter.begin(), kNoCommaAfter.end(), before.text) != kNoCommaAfter.end()) {
      continue;
    }
    before.after = "，";
  }
  if (closes && !words.empty()) {
    const char32_t last = lastCharacter(words.back().text);
    words.back().after = last == U'吗' || last == U'呢' ? "？" : "。";
  }
}

}  // namespace quillmor_speech
