// Spoken English numbers written as digits where English prose writes digits. Pure functions.
//
// One class of number per rule, each tried at every word from the left, the longest first:
//   money       "five dollars" → "$5", "two dollars and fifty cents" → "$2.50"
//   percentage  "fifty percent" → "50%", "three point five percent" → "3.5%"
//   decimal     "three point five" → "3.5", "zero point two five" → "0.25"
//   clock time  "three thirty" / "eleven oh five" with "at" before it or "a.m."/"p.m." after it
//               → "3:30", "11:05 a.m."; "seven p.m." → "7 p.m."
//   year        "nineteen eighty four" → "1984", "fourteen fifty five" → "1455", "nineteen oh
//               five" → "1905", "twenty twenty" → "2020"
//   ordinal     "twenty first" → "21st", "tenth" → "10th"; "first" to "ninth" stay words
//   cardinal    "twenty five" → "25", "one hundred and five" → "105", "a hundred" → "100",
//               "two thousand and eight" → "2008", "forty thousand" → "40,000", "five million"
//               → "5 million"; zero to nine stay words
// Zero to nine are digits in a number's company: in money, percentages, decimals and times, and
// joined by "to", "or", "and" or "through" to a number written as digits ("five to thirty" →
// "5 to 30"). An ambiguous phrase stays words: numbers spoken one after the other with nothing
// between that no rule joins ("five six", "ten twenty") are all left as they were said.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor_speech {

// A run of words that is written as one number.
struct NumberPhrase {
  std::size_t first = 0;  // index of its first word
  std::size_t count = 0;  // how many words it covers
  std::string written;    // "25", "$2.50", "3:30 a.m."
  // Money, a percentage, a decimal or a time: written with its symbols even where prose spells
  // a number out (at the start of a sentence).
  bool symbols = false;
};

// Whether the word joins two numbers of one range or choice ("five to thirty").
bool joinsNumbers(std::string_view word);

// Whether two words of a number are spelled as one with a hyphen: a tens word and a unit after
// it ("twenty-five", "twenty-first").
bool spelledWithHyphen(std::string_view tens, std::string_view unit);

// The number phrases among the words (lower-case spoken forms), in order, not overlapping.
// Words that stay words are in no phrase.
std::vector<NumberPhrase> englishNumbers(const std::vector<std::string>& words);

}  // namespace quillmor_speech
