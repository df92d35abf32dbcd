// Traditional Chinese characters written as simplified ones, with ICU's Traditional-Simplified
// transliteration ("徵收" → "征收", "著" → "着"), a word at a time or a character at a time.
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

  // The same, each character on its own, for a word whose simplified whole is no word: keeps
  // the characters that ICU maps but simplified text writes as themselves (著 in "显著", 俱 in
  // "俱乐部", 乾 in "乾隆", 藉 in "慰藉", 阪 in "大阪") and 徵 as the note zhǐ in "宫商角徵羽";
  // "徵兆" → "征兆", "後一页" → "后一页".
  std::string simplifyEach(std::string_view utf8) const;

 private:
  explicit ChineseSimplifier(std::unique_ptr<icu::Transliterator> transliterator);
  std::unique_ptr<icu::Transliterator> transliterator_;
};

}  // namespace quillmor_speech
