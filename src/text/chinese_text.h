// Chinese written as Chinese is written: the rules that turn a recognizer's words into a
// sentence. A pure function of the words, their times and the simplifier.
//
//   characters  simplified, in zh-CN (chinese_simplifier.h)
//   numbers     digits where Chinese text uses them: "百分之八十" → "80%", "百分之三点五" →
//               "3.5%", "二零零八年" → "2008年" (two to four digit words before 年), "三点五"
//               → "3.5" (not a clock time: "三点十分", "三点一刻" stay); other numbers stay
//               characters, as prose writes "三个人" and "十分", and so does a number past
//               一亿亿 (10^16) with all its numerals ("九千亿亿亿点五")
//   commas      "，" at a pause of kClausePauseSeconds or longer between two words, except after
//               a word that cannot end a clause ("的", "在", "和"...) and before a sentence-final
//               particle ("吗", "呢", "了"...)
//   the end     a final that closes its sentence ends with "？" after 吗 or 呢 and with "。"
//               otherwise; a partial, or a final cut where its sentence goes on, gets no
//               closing mark
// Words are joined without spaces (spacing.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "text/chinese_simplifier.h"
#include "text/written_word.h"

namespace quillmor_speech {

// The numbers of the text written as digits where Chinese text uses them (see above).
std::string chineseNumbers(const std::string& text);

// Whether a sentence may end after the word: not after a conjunction or a preposition that
// needs its object ("和", "与", "把", "被", "从"...).
bool chineseSentenceMayEndAfter(const std::string& word);

// Rewrites the words as Chinese is written (`closes`: with the mark that ends a sentence);
// `simplifier` may be null (no simplification). With `isWord`, a word whose simplified form is no
// word is simplified a character at a time (ChineseSimplifier::simplifyEach).
void writeChinese(std::vector<WrittenWord>& words, bool closes, const ChineseSimplifier* simplifier,
                  const std::function<bool(const std::string&)>* isWord = nullptr);

}  // namespace quillmor_speech
