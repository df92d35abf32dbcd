// Traditional Chinese characters written as simplified ones, with ICU's Traditional-Simplified
// transliteration ("徵收" → "征收", "著" → "着").
//
// Failures: make() gives nothing when the ICU data has no such transliteration.
// Thread safety: a simplifier is read-only once made, but ICU does not promise that one
// transliterator may be used by two threads at once: use one simplifier per thread.
#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

U_NAMESPACE_BEGIN
class Transliterator;
U_NAMESPACE_END

namespace quillmor_speech {

class ChineseSimplifier {
 public:
  static std::optional<ChineseSimplifier> make();

  ChineseSimplifier(ChineseSimplifier&&) noexcept;
  ChineseSimplifier& operator=(ChineseSimplifier&&) noexcept;
  ~ChineseSimplifier();

  // The UTF-8 text with its traditional characters simplified; bytes that are not UTF-8 become
  // U+FFFD.
  std::string simplify(std::string_view utf8) const;

 private:
  explicit ChineseSimplifier(std::unique_ptr<icu::Transliterator> transliterator);
  std::unique_ptr<icu::Transliterator> transliterator_;
};

}  // namespace quillmor_speech
