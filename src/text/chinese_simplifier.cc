#include "text/chinese_simplifier.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace quillmor_speech {

namespace {
// Longer text than ICU's 32-bit lengths take is passed through unchanged.
constexpr std::size_t kMaxText = 1 << 30;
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

}  // namespace quillmor_speech
