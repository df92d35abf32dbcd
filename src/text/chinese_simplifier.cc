#include "text/chinese_simplifier.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quillmor_speech {

namespace {
// Longer text than ICU's 32-bit lengths take is passed through unchanged.
constexpr std::size_t kMaxText = 1 << 30;

// Of the characters ICU's transliteration maps, the 17 in GB 2312 (the simplified character
// set) are the ones simplified text may write; these are the ten it writes as themselves. The
// other seven are written simplified: 徵 (but see kKeptWords), 後, 麽, 摺, 夥, 菸, 於.
constexpr std::array<char32_t, 10> kKeptCharacters = {U'乾', U'俱', U'吒', U'姊', U'箝',
                                                      U'苎', U'著', U'藉', U'跤', U'阪'};
// Words in which a character ICU maps is another word's character: 徵 the note, zhǐ.
constexpr std::array<std::string_view, 2> kKeptWords = {"宫商角徵羽", "变徵"};
}  // namespace

std::optional<ChineseSimplifier> ChineseSimplifier::make() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transliterator) return std::nullopt;
  return ChineseSimplifier(std::move(transliterator));
}

ChineseSimplifier::ChineseSimplifier(std::unique_ptr<icu::Transliterator> transliterator)
    : transliterator_(std::move(transliterator)) {}
ChineseSimplifier::ChineseSimplifier(ChineseSimplifier&&) noexcept = default;
ChineseSimplifier& ChineseSimplifier::operator=(ChineseSimplifier&&) noexcept = default;
ChineseSimplifier::~ChineseSimplifier() = default;

std::string ChineseSimplifier::simplify(std::string_view utf8) const {
  if (utf8.size() > kMaxText) return std::string(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  transliterator_->transliterate(text);
  std::string simplified;
  text.toUTF8String(simplified);
  return simplified;
}

std::string ChineseSimplifier::simplifyEach(std::string_view utf8) const {
  if (utf8.size() > kMaxText) return std::string(utf8);
  // The bytes of the kept words found in the text.
  std::vector<bool> kept(utf8.size(), false);
  for (const std::string_view word : kKeptWords) {
    for (std::size_t at = utf8.find(word); at != std::string_view::npos;
         at = utf8.find(word, at + 1)) {
      std::fill_n(kept.begin() + static_cast<std::ptrdiff_t>(at), word.size(), true);
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::string simplified;
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t first = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    const std::string_view character =
        utf8.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(at - first));
    if (c >= 0 && (kept[static_cast<std::size_t>(first)] ||
                   std::find(kKeptCharacters.begin(), kKeptCharacters.end(),
                             static_cast<char32_t>(c)) != kKeptCharacters.end())) {
      simplified += character;
    } else {
      simplified += simplify(character);
    }
  }
  return simplified;
}

}  // namespace quillmor_speech
