// English written as English is written: the rules that turn a recognizer's lower-case words
// into a sentence. A pure function of the words, their times and the word list.
//
//   case        a capital at the start; the pronoun I and its contractions; names and acronyms
//               from the word list (word_case.h): a word the list has only with capitals always,
//               one it has both ways ("john", "may") next to a title or another name when the
//               listed form is a name's ("John", not "IN" for "in"), and a word the list lacks
//               ("dashwood") after a title or a name
//   titles      "mr", "mrs", "ms", "dr", "st" → "Mr.", "Mrs.", "Ms.", "Dr.", "St."; "mister"
//               and "missus" before a name → "Mr.", "Mrs."
//   numbers     digits where prose writes them (english_numbers.h)
//   commas      at a pause of kClausePauseSeconds or longer between two words, except after a
//               word that cannot end a clause ("the", "of", "and", a title...)
//   sentences   words that begin a sentence start with a capital, and a number there is spelled
//               out; words that go on with the sentence of the final before them take neither
//   the end     a final that closes its sentence ends with "?" when its words make a question
//               (isEnglishQuestion) and with "." otherwise; a partial gets no closing mark, as
//               the utterance goes on, nor does a final cut where its sentence goes on
#pragma once

#include <string>
#include <vector>

#include "text/word_case.h"
#include "text/written_word.h"

namespace quillmor_speech {

// True when the words (lower case, as spoken) start as a question does: an auxiliary before its
// subject ("is it", "do you", "can we"; not "is a"), or a question word before an auxiliary
// ("what is", "where are", "how do"; "which" with a word between, "which way is"), "how much"
// and the like, "what about", "why not".
bool isEnglishQuestion(const std::vector<std::string>& words);

// Whether a sentence may end after the word (lower case): not after an article, "of", a
// conjunction or a possessive ("the", "of", "and", "their"...).
bool englishSentenceMayEndAfter(const std::string& word);

// Rewrites the words (the recognizer's spoken forms, in order) as English is written. `closes`:
// with the mark that ends a sentence; `begins`: the words begin one.
void writeEnglish(std::vector<WrittenWord>& words, bool closes, const WordCase& names,
                  bool begins = true);

}  // namespace quillmor_speech
